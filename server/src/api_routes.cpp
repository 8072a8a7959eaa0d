// The API listener: session, list, entries, folders, groups, security, sync, sign-in exchange, icons.
#include "crypto.h"
#include "http_common.h"

namespace kds {

namespace {

using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request &, Response &, const Session &)>;

// Yields the text after the prefix, or an empty string when the header is missing, differs in
// scheme or case, or ends right after the prefix: "Bearer abc" gives "abc", "bearer abc" gives "".
std::string bearer(const Request &req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0) return h.substr(prefix.size());
  return {};
}

// Tells a missing token from a refused one by separate 401 codes. A renewed token is put into the
// X-Kesto-Session header before the handler runs, so the client has to pick it up from there.
Session require_session(App &app, const Request &req, Response &res) {
  std::string token = bearer(req);
  if (token.empty()) throw ApiError(401, "KESTO_AUTH_REQUIRED", "Bitte melde dich an.");
  auto s = authenticate(app, token);
  if (!s)
    throw ApiError(401, "KESTO_SESSION_ENDED", "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.");
  if (!s->renewed_token.empty()) res.set_header("X-Kesto-Session", s->renewed_token);
  return *s;
}

// A handler that needs a session; writing ones also the session's CSRF token. Every change runs
// in one transaction, so a refused request leaves nothing half done.
httplib::Server::Handler authed(App &app, bool writing, Handler fn) {
  return [&app, writing, fn](const Request &req, Response &res) {
    guarded(res, [&] {
      // Authentication runs before the transaction opens, so a token renewal is not undone when
      // the handler's change is rolled back.
      Session s = require_session(app, req, res);
      if (writing && !constant_time_equal(req.get_header_value("csrf-token"), s.csrf))
        throw ApiError(403, "KESTO_CSRF", "Die Sicherheitsprüfung ist abgelaufen. Bitte versuche es erneut.");
      if (!writing) return fn(req, res, s);
      // Taken before the transaction opens and held until it has ended, so writing handlers run
      // one at a time and do not share a transaction. Readers have already left without either.
      std::lock_guard lock(app.db.mutex);
      transaction(app.db, [&] { fn(req, res, s); });
    });
  };
}

std::string id_match(const Request &req) { return req.matches[1]; }

// Asks for the account password on top of the session. A missing, non-string or empty password
// gives 400 with the caller's text, a wrong one 403. It returns only on a match, so callers place
// it ahead of the change it guards.
void require_password_field(App &app, const json &body, int64_t user, const char *missing) {
  // body is const, and indexing an absent key of a const nlohmann::json is undefined, so contains
  // has to come before the lookup.
  if (!body.is_object() || !body.contains("password") || !body["password"].is_string() ||
      body["password"].get<std::string>().empty())
    throw ApiError(400, "KESTO_PASSWORD_REQUIRED", missing);
  if (!verify_password(app, user, body["password"].get<std::string>()))
    throw ApiError(403, "KESTO_BAD_PASSWORD", "Das Passwort ist nicht korrekt.");
}

} // namespace

// A route that changes data for a session has to pass true to authed, since that flag brings in
// the CSRF check, the mutex and the transaction. Routes outside authed call guarded themselves
// where they throw ApiError. The handlers hold app by reference, so it has to outlive the server.
void register_api_routes(httplib::Server &server, App &app) {
  server.Get("/csrf", authed(app, false, [](const Request &, Response &res, const Session &s) {
    send_json(res, 200, {{"csrfToken", s.csrf}});
  }));

  // Not wrapped in authed, because a request without a token gets a 200 with loggedIn false. A
  // token that is present but refused still ends in the 401 from require_session.
  server.Get("/me", [&app](const Request &req, Response &res) {
    guarded(res, [&] {
      if (bearer(req).empty()) return send_json(res, 200, {{"loggedIn", false}, {"user", nullptr}});
      Session s = require_session(app, req, res);
      send_json(res, 200, {{"loggedIn", true}, {"user", user_json(app, s.user_id)}});
    });
  });

  server.Post("/logout", authed(app, true, [&app](const Request &, Response &res, const Session &s) {
    end_session(app, s.id);
    res.status = 204;
  }));

  server.Get("/kesto", authed(app, false, [&app](const Request &, Response &res, const Session &s) {
    send_json(res, 200, list_data(app, s.user_id));
  }));

  server.Get(R"(/kesto/entries/([^/]+))", authed(app, false, [&app](const Request &req, Response &res, const Session &s) {
    send_json(res, 200, entry_detail(app, s, id_match(req), group_query(req)));
  }));
  server.Post("/kesto/entries", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    send_json(res, 201, {{"entry", create_entry(app, s.user_id, body, group_query(req))}});
  }));
  // The capture stops at a slash and the whole path has to match, so /kesto/entries/x/favorite
  // does not land here and the order of the two registrations does not matter.
  server.Put(R"(/kesto/entries/([^/]+))", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    send_json(res, 200, {{"entry", update_entry(app, s.user_id, id_match(req), body, group_query(req))}});
  }));
  server.Delete(R"(/kesto/entries/([^/]+))", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    delete_entry(app, s.user_id, id_match(req), group_query(req));
    res.status = 204;
  }));
  server.Put(R"(/kesto/entries/([^/]+)/favorite)",
             authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
               json body = parse_json_body(req);
               set_favorite(app, s.user_id, id_match(req), body, group_query(req));
               send_json(res, 200, {{"favorite", body["favorite"]}});
             }));

  server.Post("/kesto/folders", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    send_json(res, 201, {{"folder", create_folder(app, s.user_id, body, group_query(req))}});
  }));
  server.Put(R"(/kesto/folders/([^/]+))", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    send_json(res, 200, {{"folder", update_folder(app, s.user_id, id_match(req), body, group_query(req))}});
  }));
  server.Delete(R"(/kesto/folders/([^/]+))", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    delete_folder(app, s.user_id, id_match(req), group_query(req));
    res.status = 204;
  }));
  server.Put(R"(/kesto/groups/([^/]+)/appearance)",
             authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
               json body = parse_json_body(req);
               std::string group = id_match(req);
               if (!valid_id(group)) throw ApiError(400, "KESTO_INVALID_ID", "Ungültige Kennung.");
               send_json(res, 200, {{"folder", update_group_appearance(app, s.user_id, group, body)}});
             }));

  // The password check throws on failure, so unlock_session is reached only with the right
  // password. The unlock is tied to this session id, not to the user.
  server.Post("/kesto/unlock", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    require_password_field(app, body, s.user_id, "Bitte gib dein Account-Passwort ein.");
    unlock_session(app, s.id);
    send_json(res, 200, {{"unlocked", true}, {"seconds", app.opt.unlock_seconds}});
  }));
  server.Post("/kesto/lock", authed(app, true, [&app](const Request &, Response &res, const Session &s) {
    lock_session(app, s.id);
    res.status = 204;
  }));
  server.Get("/kesto/settings", authed(app, false, [&app](const Request &, Response &res, const Session &s) {
    send_json(res, 200, {{"requirePasswordForSecrets", requires_password(app, s.user_id)}});
  }));
  server.Put("/kesto/settings", authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
    json body = parse_json_body(req);
    // The value's type is checked ahead of the password, so a malformed request gets 400 without
    // any password being verified. Switching the requirement on needs the password just as
    // switching it off does.
    if (!body.is_object() || !body.contains("requirePasswordForSecrets") ||
        !body["requirePasswordForSecrets"].is_boolean())
      throw ApiError(400, "KESTO_INVALID_VALUE", "Ungültiger Wert für „requirePasswordForSecrets“.");
    require_password_field(app, body, s.user_id,
                           "Bitte bestätige die Sicherheitsänderung mit deinem Account-Passwort.");
    bool on = body["requirePasswordForSecrets"].get<bool>();
    set_requires_password(app, s.user_id, on);
    send_json(res, 200, {{"requirePasswordForSecrets", on}});
  }));

  // Availability is looked up per request, because the injected faults can change while the server
  // runs. The 404 comes before authentication, so a client without a token sees 404 rather than
  // 401.
  server.Post("/kesto/sync", [&app](const Request &req, Response &res) {
    bool enabled;
    {
      // The inner block ends the lock early, so faults_mutex is not held while the sync waits for
      // the database mutex.
      std::lock_guard lock(app.faults_mutex);
      enabled = app.opt.sync && app.faults.sync_endpoint;
    }
    // Without sync support the endpoint does not exist at all, as on a server that predates it.
    if (!enabled) return send_error(res, ApiError(404, "KESTO_HTTP_404", "Nicht gefunden."));
    // authed only builds a handler; the trailing call with req and res runs it, with the same
    // steps as the other writing routes.
    authed(app, true, [&app](const Request &req, Response &res, const Session &s) {
      json body = parse_json_body(req);
      send_json(res, 200, apply_sync(app, s.user_id, body));
    })(req, res);
  });

  server.Get("/auth/native/config", [&app](const Request &, Response &res) {
    send_json(res, 200,
              {{"authorizeUrl", app.signin_origin() + "/auth/native/authorize"},
               {"clientId", app.opt.client_id},
               {"redirectUri", app.redirect_uri()}});
  });
  server.Post("/auth/native/exchange", [&app](const Request &req, Response &res) {
    guarded(res, [&] {
      json body = parse_json_body(req);
      if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("verifier") ||
          !body["verifier"].is_string())
        throw ApiError(400, "KESTO_INVALID_GRANT", "Anmeldung fehlgeschlagen: Code und Prüfwert fehlen.");
      // No transaction here, unlike in authed: redeem_code uses up the code even on a failed
      // match, and a rollback on the throw below would make it redeemable again.
      std::lock_guard lock(app.db.mutex);
      auto user = redeem_code(app, body["code"].get<std::string>(), body["verifier"].get<std::string>());
      if (!user)
        throw ApiError(400, "KESTO_INVALID_GRANT", "Anmeldung fehlgeschlagen: Der Code ist ungültig oder abgelaufen.");
      NewSession s = create_session(app, *user);
      // The new session's CSRF token is left out of this answer; the client gets it from /csrf.
      send_json(res, 200, {{"token", s.token}, {"tokenType", "Bearer"}});
    });
  });
  server.Get("/auth/login", [&app](const Request &req, Response &res) {
    std::string target = app.signin_origin() + "/auth/login";
    if (req.get_param_value("screen") == "register") target += "?screen=register";
    res.set_redirect(target, 302);
  });

  server.Get("/icons", [&app](const Request &, Response &res) {
    send_json(res, 200, {{"files", app.icons.files}, {"version", app.icons.version}});
  });
  server.Get(R"(/icons/media/(.+))", [&app](const Request &req, Response &res) {
    std::string path = req.matches[1];
    // A path that valid_icon_path refuses and one that is merely unknown both become end() and get
    // the same 404. The lookup goes to the map in memory, not to the disk.
    auto it = valid_icon_path(path) ? app.icons.content.find(path) : app.icons.content.end();
    if (it == app.icons.content.end())
      return send_error(res, ApiError(404, "KESTO_HTTP_404", "Nicht gefunden."));
    res.set_header("Cache-Control", "public, max-age=86400");
    // An SVG opened by itself is a document that could run scripts or load resources; this policy
    // blocks both and keeps inline styles working.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(it->second, "image/svg+xml");
  });
}

} // namespace kds
