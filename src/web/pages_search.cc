#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response SearchPage(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response SearchResults(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
