// The layout "P1$REPORT" of the statement: paper, page areas, bands and
// every control with its text or variable, picture, place, size and
// alignment.
#pragma once

#include "platform/engine/layout.h"

namespace qelba::report {

// Built once; lives for the process.
const engine::Layout& StatementLayout();

}  // namespace qelba::report
