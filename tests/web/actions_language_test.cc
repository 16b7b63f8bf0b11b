// The acting pages speak the request's language: their own texts and the
// command's texts they show.
#include <gtest/gtest.h>

#include <functional>

#include "platform/messages.h"
#include "web/pages.h"
#include "web_support.h"

namespace qelba::web {
namespace {

using testing::DemoSite;
using testing::Holds;

// Checks that each acting page answers in Spanish once the request and the thread are both set to
// it. Every case pairs a handler with a request and a piece of Spanish text that must occur in the
// body, and the loop runs them all against one DemoSite. Some cases show a form as it is first
// opened, others a refusal, such as a loan NO that does not exist or a folder named ../x.
TEST(ActionPagesLanguage, TheirTextsAreInTheRequestsLanguage) {
  DemoSite demo;
  // With no batch root the batch handlers answer 403, so both batch cases need one to reach their
  // texts.
  demo.site.batch_root = demo.dir.File("batches");
  struct Case {
    const char* page;
    std::function<Response(const Request&)> handler;
    Request request;
    const char* spanish;
  } cases[] = {
      {"reconcile", ReconcilePage, demo.Make("GET", {}, {{"employee", "1001"}, {"loan", "P-2026-001"}}),
       "Conciliación del préstamo P-2026-001 del empleado 1001"},
      {"reconcile's filter", ReconcilePage, demo.Make("GET", {}, {{"employee", "1001"}, {"loan", "P-2026-001"}}),
       "Solo las filas con aviso"},
      {"reconcile's flag", ReconcilePage, demo.Make("GET", {}, {{"employee", "1001"}, {"loan", "P-2026-001"}}),
       "<th>aviso</th>"},
      {"verify", VerifyForm, demo.Make("GET"), "Suelte aquí el PDF de un extracto"},
      {"verify, nothing sent", VerifySubmit, demo.Make("POST"), "Elija el PDF de un extracto"},
      {"print, no such loan", PrintSubmit, demo.Make("POST", {"1001", "NO"}, {{"copies", "1"}}),
       "No existe el préstamo NO del empleado 1001."},
      {"batch", BatchForm, demo.Make("GET"), "Iniciar el lote"},
      {"batch, bad name", BatchStart, demo.Make("POST", {}, {{"folder", "../x"}}), "El nombre de la carpeta de un lote"},
  };
  for (Case& c : cases) {
    c.request.language = "es";
    const messages::ThreadLanguage es("es");
    const Response r = c.handler(c.request);
    EXPECT_TRUE(Holds(r.body, c.spanish)) << c.page;
  }
}

}  // namespace
}  // namespace qelba::web
