// The sign-in site: the authorise page of the desktop sign-in (a real HTML form), registration,
// and the plain account pages that the client links to.
#include "crypto.h"
#include "http_common.h"

#include <charconv>
#include <regex>

namespace kds {

namespace {

using httplib::Request;
using httplib::Response;

// Counts in the same unit as app.now(), which form_token_valid subtracts from directly: 30 * 60
// gives 1800 seconds.
constexpr int64_t kFormLifetimeSeconds = 30 * 60;

// Served from its own route because the policy set in page allows styles from this origin only;
// the same rules in an inline style element would be blocked by the browser.
const char *kStyles = R"CSS(
:root { color-scheme: dark; font-family: system-ui, sans-serif; background: #19191c; color: #ececf0; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; }
main { width: min(24rem, 92vw); background: #232327; border-radius: 14px; padding: 2rem; box-shadow: 0 8px 30px #0006; }
h1 { font-size: 1.35rem; margin: 0 0 .4rem; }
p { line-height: 1.45; color: #c4c4cc; }
label { display: block; margin: 1rem 0 .3rem; font-size: .9rem; }
input { box-sizing: border-box; width: 100%; padding: .6rem .7rem; border-radius: 8px; border: 1px solid #44444c; background: #19191c; color: inherit; font: inherit; }
button { margin-top: 1.4rem; width: 100%; padding: .7rem; border: 0; border-radius: 8px; background: #ed6268; color: #111113; font: inherit; font-weight: 600; cursor: pointer; }
.error { color: #ff9da1; margin-top: 1rem; }
.switch { margin-top: 1.2rem; font-size: .9rem; }
a { color: #89b7ee; }
)CSS";

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<"b"
// becomes a&lt;&quot;b&quot;. Both kinds of quote are covered because values also land inside
// attributes, as in hidden and the username field. Bytes of UTF-8 sequences pass through
// unchanged.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
    }
  }
  return out;
}

// Keeps the unreserved URL characters and writes each other byte as a percent sign and two hex
// digits. It works on bytes, not characters: ü is C3 BC in UTF-8 and comes out as %C3%BC. The loop
// variable is unsigned because isalnum is undefined for negative values and the shift below has to
// give an index from 0 to 15.
std::string query_escape(const std::string &s) {
  static const char *digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Shared frame for the HTML answers. The title is escaped here, but body is inserted as it stands,
// so callers must escape any request value or error text before they put it in.
void page(App &app, Response &res, int status, const std::string &title, const std::string &body) {
  res.status = status;
  // Rendered pages can carry a form token and the typed username, so they are kept out of caches;
  // the stylesheet sets its own, longer caching.
  res.set_header("Cache-Control", "no-store");
  // The callback scheme has to be in form-action as well as 'self': browsers may apply that
  // directive to the redirect that follows a form post, and the successful sign-in post redirects
  // to the app's own scheme. Without it the last step could be blocked. Scripts, images and the
  // rest fall under default-src 'none', so a page that needs them needs a change here too.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'self'; form-action 'self' " +
                                                app.opt.callback_scheme +
                                                ":; frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>" + escape(title) + " · Kesto</title><link rel=\"stylesheet\" href=\"/auth/assets/signin.css\">"
                  "</head><body><main>" + body + "</main></body></html>\n",
                  "text/html; charset=utf-8");
}

// read_request fills this by position, so the order of the fields here must match the order of the
// parameters there. All are strings, so a swapped pair would still compile.
struct AuthorizeRequest {
  std::string client_id, redirect_uri, state, challenge, method, screen;
};

// Checks the parameters of an authorise request; the German text says what is wrong.
std::optional<std::string> check(App &app, const AuthorizeRequest &a) {
  // An S256 challenge is a SHA-256 hash in base64url without padding: 32 bytes are 256 bits, and
  // at 6 bits a character that takes 43 characters.
  static const std::regex challenge_pattern("^[A-Za-z0-9_-]{43}$");
  if (a.client_id != app.opt.client_id) return "Unbekannte Anwendung.";
  // The address must equal the server's own value exactly, with no prefix or pattern match. The
  // sign-in post later builds its Location header from this field and relies on this comparison.
  if (a.redirect_uri != app.redirect_uri()) return "Ungültige Rücksprungadresse.";
  if (a.method != "S256") return "Nur das Prüfverfahren S256 wird unterstützt.";
  if (!std::regex_match(a.challenge, challenge_pattern)) return "Ungültiger Prüfwert.";
  // The state is required and may hold up to 512 bytes; it is the one parameter here whose content
  // is otherwise free.
  if (a.state.empty() || a.state.size() > 512) return "Ungültiger Zustandswert.";
  // An empty screen is allowed and is shown as the login form by authorize_form.
  if (!a.screen.empty() && a.screen != "login" && a.screen != "register") return "Ungültige Ansicht.";
  return std::nullopt;
}

// Serves both the GET, where the values come from the query, and the POST, where they come back as
// hidden form fields, because the library puts both into the same parameters. A missing parameter
// reads as an empty string, which check then judges.
AuthorizeRequest read_request(const Request &req) {
  return {req.get_param_value("client_id"),      req.get_param_value("redirect_uri"),
          req.get_param_value("state"),          req.get_param_value("code_challenge"),
          req.get_param_value("code_challenge_method"), req.get_param_value("screen")};
}

// Builds the text that the form token signs. The line breaks keep neighbouring fields apart. Only
// state can contain a line break itself once check has passed, and the fields after it have fixed
// shapes, so two different requests do not run together into the same text. A new request
// parameter that matters must be added here, or it could change between rendering and posting
// without the token noticing.
std::string binding(const AuthorizeRequest &a, const std::string &issued) {
  return a.client_id + '\n' + a.redirect_uri + '\n' + a.state + '\n' + a.challenge + '\n' + a.method + '\n' +
         a.screen + '\n' + issued;
}

// The form token binds a rendered form to its authorise parameters and to a time, so a form
// cannot be posted from elsewhere or replayed after half an hour.
std::string form_token(App &app, const AuthorizeRequest &a) {
  // The time appears twice, readable in front of the dot and again inside the signed text. The
  // check can therefore read the age from the token, while a changed time no longer fits the
  // signature.
  std::string issued = std::to_string(app.now());
  return issued + "." + base64url(hmac_sha256(app.form_key, binding(a, issued)));
}

// Takes the token apart, checks its age and then computes the signature again from the posted
// parameters. The request must carry the same values that authorize_form signed, including the
// screen it chose.
bool form_token_valid(App &app, const AuthorizeRequest &a, const std::string &token) {
  size_t dot = token.find('.');
  // The dot position is also the length of the time: in 1700000000.abc it is 10. No dot, an empty
  // time or more than 20 digits ends the check before any parsing.
  if (dot == std::string::npos || dot == 0 || dot > 20) return false;
  std::string issued = token.substr(0, dot);
  for (char c : issued)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Twenty digits pass the length check but need not fit: such a form is no form of ours, and
  // must not become an internal error.
  int64_t at = 0;
  if (std::from_chars(issued.data(), issued.data() + issued.size(), at).ec != std::errc()) return false;
  // Both ends are inclusive. With now at 10000, times from 8200 to 10060 pass: 1800 seconds back,
  // and 60 seconds ahead so that a small step back of the clock does not reject a fresh form.
  if (app.now() - at > kFormLifetimeSeconds || at > app.now() + 60) return false;
  return constant_time_equal(token.substr(dot + 1), base64url(hmac_sha256(app.form_key, binding(a, issued))));
}

// Only the value is escaped; the name goes in unchanged and has to be a plain literal, as it is in
// the calls from authorize_form.
std::string hidden(const char *name, const std::string &value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escape(value) + "\">";
}

// Renders the form for the first GET and again after a failed post. Each rendering signs a new
// token with the current time, so a user who mistypes gets a full half hour again. The username is
// filled in again, the password fields are left empty.
void authorize_form(App &app, Response &res, const AuthorizeRequest &a, int status, const std::string &error,
                    const std::string &username) {
  bool reg = a.screen == "register" && app.opt.registration;
  // The token must cover the screen value that the hidden field will send back, not the one that
  // was asked for. If the request had no screen, the field says login and the post reads login; a
  // token signed over the empty value would then fail form_token_valid. The same holds for
  // register when registration is off and the login form is shown instead.
  AuthorizeRequest bound = a;
  bound.screen = reg ? "register" : "login";
  std::string fields = hidden("client_id", a.client_id) + hidden("redirect_uri", a.redirect_uri) +
                       hidden("state", a.state) + hidden("code_challenge", a.challenge) +
                       hidden("code_challenge_method", a.method) + hidden("screen", bound.screen) +
                       hidden("form_token", form_token(app, bound));
  std::string body;
  if (reg) {
    body = "<h1>Konto erstellen</h1><p>Lege ein Kesto-Konto an. Danach bist du in der Kesto-App angemeldet.</p>"
           "<form method=\"post\" action=\"/auth/native/authorize\">" + fields +
           "<label for=\"username\">Benutzername</label><input id=\"username\" name=\"username\" required "
           "autocomplete=\"username\" maxlength=\"64\" value=\"" + escape(username) + "\">"
           "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" autocomplete=\"name\" maxlength=\"200\">"
           "<label for=\"password\">Passwort</label><input id=\"password\" name=\"password\" type=\"password\" "
           "required minlength=\"8\" autocomplete=\"new-password\">"
           "<label for=\"password2\">Passwort wiederholen</label><input id=\"password2\" name=\"password2\" "
           "type=\"password\" required minlength=\"8\" autocomplete=\"new-password\">" +
           (error.empty() ? "" : "<p class=\"error\" role=\"alert\">" + escape(error) + "</p>") +
           "<button type=\"submit\">Konto erstellen</button></form>";
  } else {
    body = "<h1>Bei Kesto anmelden</h1><p>Melde dich an, um die Kesto-App mit deinem Konto zu verbinden.</p>"
           "<form method=\"post\" action=\"/auth/native/authorize\">" + fields +
           "<label for=\"username\">Benutzername</label><input id=\"username\" name=\"username\" required "
           "autocomplete=\"username\" maxlength=\"64\" value=\"" + escape(username) + "\">"
           "<label for=\"password\">Passwort</label><input id=\"password\" name=\"password\" type=\"password\" "
           "required autocomplete=\"current-password\">" +
           (error.empty() ? "" : "<p class=\"error\" role=\"alert\">" + escape(error) + "</p>") +
           "<button type=\"submit\">Anmelden</button></form>";
  }
  page(app, res, status, reg ? "Konto erstellen" : "Anmelden", body);
}

// Answers with a page of its own rather than a redirect to the app, since the redirect address may
// be the very parameter that failed the check.
void refuse(App &app, Response &res, const std::string &message) {
  page(app, res, 400, "Anmeldung nicht möglich",
       "<h1>Anmeldung nicht möglich</h1><p role=\"alert\">" + escape(message) +
           "</p><p>Starte die Anmeldung bitte erneut aus der Kesto-App.</p>");
}

} // namespace

// Each call replaces the key, so forms rendered under an earlier key no longer pass
// form_token_valid. It has to run before the first form is rendered.
void ensure_form_key(App &app) { app.form_key = random_bytes(32); }

// The handlers keep a reference to app, so app must outlive the server.
void register_signin_routes(httplib::Server &server, App &app) {
  server.Get("/auth/assets/signin.css", [](const Request &, Response &res) {
    res.set_header("Cache-Control", "public, max-age=3600");
    res.set_content(kStyles, "text/css; charset=utf-8");
  });

  server.Get("/", [](const Request &, Response &res) { res.set_redirect("/auth/login", 302); });

  server.Get("/auth/native/authorize", [&app](const Request &req, Response &res) {
    AuthorizeRequest a = read_request(req);
    if (auto problem = check(app, a)) return refuse(app, res, *problem);
    authorize_form(app, res, a, 200, "", "");
  });

  server.Post("/auth/native/authorize", [&app](const Request &req, Response &res) {
    AuthorizeRequest a = read_request(req);
    // The hidden fields come back from the browser and are checked again in full, before the
    // token, whose signed text relies on their shapes, and before the redirect address is used.
    if (auto problem = check(app, a)) return refuse(app, res, *problem);
    if (!form_token_valid(app, a, req.get_param_value("form_token")))
      return refuse(app, res, "Das Anmeldeformular ist abgelaufen.");
    std::string username = req.get_param_value("username");
    std::string password = req.get_param_value("password");
    std::optional<int64_t> user;
    if (a.screen == "register" && app.opt.registration) {
      if (password != req.get_param_value("password2"))
        return authorize_form(app, res, a, 200, "Die Passwörter stimmen nicht überein.", username);
      // A refusal by create_user is shown in the form with its own message. Other exceptions are
      // not caught here and leave the handler.
      try {
        user = create_user(app, username, req.get_param_value("name"), password);
      } catch (const ApiError &e) {
        return authorize_form(app, res, a, 200, e.message, username);
      }
    } else {
      user = check_login(app, username, password);
      // One message covers an unknown name and a wrong password, so the page does not tell which
      // of them it was.
      if (!user) return authorize_form(app, res, a, 200, "Benutzername oder Passwort ist falsch.", username);
    }
    // Both branches return early on failure, so user holds a value here. The challenge is handed
    // over together with the user, which ties the code to this sign-in request.
    std::string code = issue_code(app, *user, a.challenge);
    res.status = 302;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    // Appends with a question mark, so it counts on app.redirect_uri() having no query of its own.
    // The state goes back to the app unchanged in content but escaped: a b&c is sent as a%20b%26c.
    res.set_header("Location", a.redirect_uri + "?code=" + query_escape(code) + "&state=" + query_escape(a.state));
  });

  // The account pages of the web: the desktop client only links to them.
  server.Get("/auth/login", [&app](const Request &req, Response &res) {
    // The register form posts to an address that carries screen=register in its query, which is
    // how the POST handler below recognises it; the form has no hidden field for that.
    if (req.get_param_value("screen") == "register" && app.opt.registration) {
      return page(app, res, 200, "Konto erstellen",
                  "<h1>Konto erstellen</h1><form method=\"post\" action=\"/auth/login?screen=register\">"
                  "<label for=\"username\">Benutzername</label><input id=\"username\" name=\"username\" required "
                  "autocomplete=\"username\" maxlength=\"64\"><label for=\"name\">Name</label><input id=\"name\" "
                  "name=\"name\" autocomplete=\"name\" maxlength=\"200\"><label for=\"password\">Passwort</label>"
                  "<input id=\"password\" name=\"password\" type=\"password\" required minlength=\"8\" "
                  "autocomplete=\"new-password\"><label for=\"password2\">Passwort wiederholen</label><input "
                  "id=\"password2\" name=\"password2\" type=\"password\" required minlength=\"8\" "
                  "autocomplete=\"new-password\"><button type=\"submit\">Konto erstellen</button></form>");
    }
    page(app, res, 200, "Anmelden",
         "<h1>Bei Kesto anmelden</h1><p>Die Anmeldung startest du in der Kesto-App mit „Anmelden“; die App öffnet "
         "dafür diese Seite im Browser.</p><p class=\"switch\">Noch kein Konto? "
         "<a href=\"/auth/login?screen=register\">Konto erstellen</a></p>");
  });

  server.Post("/auth/login", [&app](const Request &req, Response &res) {
    if (req.get_param_value("screen") != "register" || !app.opt.registration)
      return page(app, res, 404, "Nicht gefunden", "<h1>Nicht gefunden.</h1>");
    std::string username = req.get_param_value("username");
    if (req.get_param_value("password") != req.get_param_value("password2"))
      return page(app, res, 400, "Konto erstellen",
                  "<h1>Konto erstellen</h1><p class=\"error\" role=\"alert\">Die Passwörter stimmen nicht "
                  "überein.</p><p><a href=\"/auth/login?screen=register\">Zurück</a></p>");
    try {
      create_user(app, username, req.get_param_value("name"), req.get_param_value("password"));
    } catch (const ApiError &e) {
      // Unlike the authorise form, this answers with a short page and a link back, so the typed
      // values are not filled in again.
      return page(app, res, 400, "Konto erstellen",
                  "<h1>Konto erstellen</h1><p class=\"error\" role=\"alert\">" + escape(e.message) +
                      "</p><p><a href=\"/auth/login?screen=register\">Zurück</a></p>");
    }
    // Ends with a notice only: no code is issued and there is no redirect, so the user still signs
    // in from the app.
    page(app, res, 201, "Konto erstellt",
         "<h1>Konto erstellt</h1><p>Dein Konto „" + escape(username) +
             "“ ist angelegt. Melde dich jetzt in der Kesto-App an.</p>");
  });
}

} // namespace kds
