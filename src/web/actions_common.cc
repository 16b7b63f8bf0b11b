/*
 * Builds the markup the acting pages have in common, with ActionPage putting the asset tags ahead
 * of the caller's body before Page wraps both.
 */
#include "web/actions_common.h"

#include "web/html.h"

namespace qelba::web {

std::string ActionAssets() {
  return "<link rel=\"stylesheet\" href=\"/static/actions.css\">\n"
         "<script src=\"/static/actions.js\" defer></script>\n";
}

std::string CsrfField(const Request& request) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escape(request.csrf_token) + "\">";
}


// `body` goes in as markup, so callers escape their own texts.
Response ActionPage(const Request& request, int status, const std::string& title, const std::string& body) {
  Response r;
  r.status = status;
  r.body = Page(request, title, ActionAssets() + body);
  return r;
}

}  // namespace qelba::web
