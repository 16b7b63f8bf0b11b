/*
 * Hands back the caller's own pointer, so no text is copied.
 */
#include "cli/messages.h"

namespace qelba::cli {

const char* Translate(const char* text) { return text; }

}  // namespace qelba::cli
