// Runs whole statements the way a host does and keeps what they produced.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/page.h"
#include "report/band_recorder.h"
#include "run/observer.h"

namespace qelba::testing {

struct Produced {
  int response = 0;
  std::optional<report::StatementRecord> statement;
  std::vector<engine::Page> pages;
  std::vector<std::string> failures;
};

// Selects the loan in the attached database, fixes the clock to
// 22.12.2026 10.30.15, runs QELBA with the installed output choice and
// returns what came out.
Produced RunStatement(const std::string& employee, const std::string& loan);

// The texts of a page, in drawing order.
std::vector<std::string> PageTexts(const engine::Page& page);

// Compares `actual` with the golden file tests/golden/NAME; with the
// environment variable QELBA_UPDATE_GOLDENS set, rewrites it instead.
// On a difference, writes the actual text beside it as NAME.actual.
void ExpectGolden(const std::string& name, const std::string& actual);

}  // namespace qelba::testing
