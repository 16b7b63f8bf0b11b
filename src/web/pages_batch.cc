#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response BatchForm(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response BatchStart(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response BatchStatus(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response BatchEvents(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response BatchRetry(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
