// Signing in and out. Without a users file the one way in is the address
// with the start token, which the server printed; with one, the form.
#include <fmt/format.h>

#include "platform/messages.h"
#include "web/access.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/request_parse.h"
#include "web/site.h"

namespace qelba::web {

namespace {

// Does nothing when the site has no audit sink. The request is copied because its own user is not
// yet the one signing in; the copy carries the name to log.
void Audit(const Request& request, const std::string& user, std::string_view action, std::string_view what) {
  if (request.site == nullptr || !request.site->audit) return;
  Request who = request;
  who.user = user;
  request.site->audit(who, action, what);
}

// The one answer to both ways of signing in. Status 303 makes the browser fetch the next page with
// GET, so reloading it does not send the password again. `next` comes from the request and
// therefore passes through LocalReturn before it becomes a Location.
Response SignedIn(const Request& request, const Access& access, const Session& session, const std::string& next) {
  Response r;
  r.status = 303;
  r.headers.emplace_back("Location", LocalReturn(next));
  r.headers.emplace_back("Set-Cookie", access.SessionCookie(session));
  r.body = Page(request, _("Signed in"), "<p><a href=\"/\">" + Escape(_("Go on")) + "</a></p>");
  return r;
}

// Both the name typed before and `next` come from the request, so they are escaped before they
// enter an attribute. The password is never put back into the form. An empty `problem` leaves out
// the error line, as on the first visit.
std::string LoginFormMarkup(const std::string& user, const std::string& problem, const std::string& next) {
  std::string body;
  if (!problem.empty()) body += "<p id=\"login-error\" class=\"error\">" + Escape(problem) + "</p>\n";
  body += "<form class=\"login\" method=\"post\" action=\"/login\">\n<p><label>" + Escape(_("User")) +
          " <input name=\"user\" autocomplete=\"username\" required value=\"" + Escape(user) +
          "\"></label></p>\n<p><label>" + Escape(_("Password")) +
          " <input name=\"password\" type=\"password\" autocomplete=\"current-password\" required></label></p>\n"
          "<input type=\"hidden\" name=\"next\" value=\"" + Escape(LocalReturn(next)) + "\">\n"
          "<p><button id=\"login-submit\" type=\"submit\">" +
          Escape(_("Sign in")) + "</button></p>\n</form>";
  return body;
}

// The sign-in form's page. Under "no-referrer" a browser sends a form's
// POST with "Origin: null", which LoginSubmit cannot tell from another
// site's; "same-origin" lets it name this office, and still tells no other
// site where the clerk was.
Response FormPage(Response r) {
  r.headers.emplace_back("Referrer-Policy", "same-origin");
  return r;
}

// Null when the request has no site or the site has no Access; each handler answers 503 then.
Access* AccessOf(const Request& request) { return request.site == nullptr ? nullptr : request.site->access; }

}  // namespace

Response LoginForm(const Request& request) {
  Access* access = AccessOf(request);
  if (access == nullptr) return ErrorPage(request, 503, _("The office is not ready."));
  const auto token = request.query.find("token");
  // A token in the address is tried first, even when a users file exists; a wrong one ends in 403
  // and does not fall through to the form.
  if (token != request.query.end()) {
    if (const auto session = access->SignInByToken(token->second)) {
      // Ends the session the browser came with. The request still holds the old cookie, so the new
      // session is not touched, and a failed sign-in leaves the old one alive.
      access->SignOut(request);
      Audit(request, session->user, "sign-in", "start token");
      return SignedIn(request, *access, *session, request.Query("next"));
    }
    Audit(request, "", "failed sign-in", "wrong start token");
    return ErrorPage(request, 403, _("This sign-in address is not valid; open the one the server printed at its start."));
  }
  // Without users there is no password to ask for, so the page only explains where the address is
  // found. It has no form and needs no FormPage.
  if (access->by_token()) {
    Response r;
    r.body = Page(request, _("Sign in"),
                  "<p>" + Escape(_("Open the address with the token that qelba serve printed when it started.")) +
                      "</p>");
    return r;
  }
  Response r;
  r.body = Page(request, _("Sign in"), LoginFormMarkup("", "", request.Query("next")));
  return FormPage(std::move(r));
}

Response LoginSubmit(const Request& request) {
  Access* access = AccessOf(request);
  if (access == nullptr) return ErrorPage(request, 503, _("The office is not ready."));
  // The sign-in form has no session yet, so no CSRF token: the browser's
  // Origin (or Referer) says whether it was sent from one of our pages.
  if (!access->SameOrigin(request)) return ErrorPage(request, 403, _("A sign-in is taken only from this office's own page."));
  // Refused before SignIn, since without a users file no name could match.
  if (access->by_token())
    return ErrorPage(request, 403, _("Open the address with the token that qelba serve printed when it started."));
  const std::string user = request.Form("user");
  bool busy = false;
  // This call may sleep for the wait earned by earlier failures, holding this request's thread
  // meanwhile.
  const auto session = access->SignIn(user, request.Form("password"), request.client, &busy);
  // Looked at before the session: a busy refusal also brings no session, and would otherwise be
  // answered as a wrong password.
  if (busy) {
    Audit(request, user, "failed sign-in", "too many at once");
    Response r = ErrorPage(request, 429, _("Too many failed sign-ins at once; try again in a few seconds."));
    // Ten seconds is longer than the 8 s cap on a single wait.
    r.headers.emplace_back("Retry-After", "10");
    return r;
  }
  if (session) {
    access->SignOut(request);
    Audit(request, session->user, "sign-in", "password");
    return SignedIn(request, *access, *session, request.Form("next"));
  }
  // The name is logged as typed, whether or not anyone has it; the answer likewise does not say
  // which of the two was wrong.
  Audit(request, user, "failed sign-in", "password");
  Response r;
  r.status = 401;
  r.body = Page(request, _("Sign in"), LoginFormMarkup(user, _("The user or the password is wrong."), request.Form("next")));
  // The retry is posted from this page, so it needs the same Referrer-Policy as the first form, or
  // SameOrigin would refuse it.
  return FormPage(std::move(r));
}

Response Logout(const Request& request) {
  Access* access = AccessOf(request);
  if (access == nullptr) return ErrorPage(request, 503, _("The office is not ready."));
  access->SignOut(request);
  // The request is unchanged by SignOut, so its user still names who left.
  Audit(request, request.user, "sign-out", "");
  Response r;
  r.status = 303;
  r.headers.emplace_back("Location", "/login");
  // SignOut ends the session on the server; this header makes the browser drop its cookie as well.
  r.headers.emplace_back("Set-Cookie", access->EndedSessionCookie());
  r.body = Page(request, _("Signed out"), "<p><a href=\"/login\">" + Escape(_("Sign in")) + "</a></p>");
  return r;
}

}  // namespace qelba::web
