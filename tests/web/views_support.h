// The web office's pages called as the server calls them: a Request made by
// hand, on a demo fund made once for the test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/cli.h"
#include "support/command.h"
#include "support/test_support.h"
#include "web/http.h"
#include "web/site.h"
#include "web/statement_runs.h"

namespace qelba::web::testing {

// The demo fund, made on first use and removed when the program ends.
inline const std::string& DemoDb() {
  static const std::unique_ptr<qelba::testing::TempDir> dir = std::make_unique<qelba::testing::TempDir>();
  static const std::string db = [] {
    const std::string file = dir->File("demo.db");
    const auto o = qelba::testing::Command({"init-db", "--demo", file});
    EXPECT_EQ(o.code, cli::kExitOk) << o.err;
    return file;
  }();
  return db;
}

// A GET of `path` with the route's parameters and query already decoded,
// by the clerk "clerk", for `site`.
inline Request Get(const Site& site, const std::string& path, std::vector<std::string> params,
                   std::map<std::string, std::string> query = {}) {
  Request r;
  r.method = "GET";
  r.path = path;
  r.params = std::move(params);
  r.query = std::move(query);
  r.user = "clerk";
  r.role = Role::kClerk;
  r.language = "en";
  r.site = &site;
  return r;
}

inline std::string Header(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// How many times `part` occurs in `text`.
inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace qelba::web::testing
