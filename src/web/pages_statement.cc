#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response StatementPage(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response StatementPageImage(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
