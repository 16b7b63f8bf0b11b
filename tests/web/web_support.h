// What the web pages' tests share: the demo fund in a folder of the test,
// a site on it, and requests made by hand as the server would fill them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support/command.h"
#include "support/test_support.h"
#include "web/http.h"
#include "web/site.h"

namespace qelba::web::testing {

// One audited action, as the site's audit function was called.
struct Audited {
  std::string user, action, what;
};

class DemoSite {
 public:
  DemoSite() {
    site.db = dir.File("demo.db");
    // The verify page checks an upload with the command, as a child process.
    site.qelba_program = QELBA_COMMAND;
    EXPECT_EQ(qelba::testing::Command({"init-db", "--demo", site.db}).code, cli::kExitOk);
    site.audit = [this](const Request& r, std::string_view action, std::string_view what) {
      audited.push_back({r.user, std::string(action), std::string(what)});
    };
  }
  // A request of a signed-in clerk, in English.
  Request Make(const std::string& method, std::vector<std::string> params = {},
               std::map<std::string, std::string> fields = {}) const {
    Request r;
    r.method = method;
    r.params = std::move(params);
    (method == "GET" ? r.query : r.form) = std::move(fields);
    r.user = "ana";
    r.role = Role::kClerk;
    r.csrf_token = "token";
    r.language = "en";
    r.site = &site;
    return r;
  }

  qelba::testing::TempDir dir;
  Site site;
  std::vector<Audited> audited;
};

// Whether `body` holds `text`, for a readable failure.
inline ::testing::AssertionResult Holds(const std::string& body, const std::string& text) {
  if (body.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << body;
}

}  // namespace qelba::web::testing
