#include "web/pages.h"

#include "web/html.h"

namespace qelba::web {

Response LoginForm(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response LoginSubmit(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

Response Logout(const Request& request) { return ErrorPage(request, 501, "not built yet"); }

}  // namespace qelba::web
