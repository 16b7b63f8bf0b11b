#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response PrintForm(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response PrintSubmit(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
