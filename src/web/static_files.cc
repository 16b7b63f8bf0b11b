#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response StaticFile(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
