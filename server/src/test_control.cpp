// The test-control interface: off unless --test-control gives a token; loopback only; every call
// must carry the token. Tests use it to inject faults, move the clock, create users and data, and
// read the server's state for assertions. It never hands out passwords or confidential values.
#include "crypto.h"
#include "http_common.h"

namespace kds {

namespace {

using httplib::Request;
using httplib::Response;

// Reads an optional integer with both limits included. The fallback is returned without a range
// check, so callers must pass one that fits. A key that is present but null, a string or a
// fraction is an error, not a missing value.
int int_field(const json &body, const char *key, int fallback, int min, int max) {
  if (!body.contains(key)) return fallback;
  if (!body[key].is_number_integer()) throw ApiError(400, "KESTO_INVALID_VALUE", std::string("Ungültiger Wert für „") + key + "“.");
  int v = body[key].get<int>();
  if (v < min || v > max) throw ApiError(400, "KESTO_INVALID_VALUE", std::string("Ungültiger Wert für „") + key + "“.");
  return v;
}

bool bool_field(const json &body, const char *key, bool fallback) {
  if (!body.contains(key)) return fallback;
  if (!body[key].is_boolean()) throw ApiError(400, "KESTO_INVALID_VALUE", std::string("Ungültiger Wert für „") + key + "“.");
  return body[key].get<bool>();
}

// Uses the same key names that the faults route reads. It takes no lock itself: a caller that
// passes app.faults must hold faults_mutex, as the state route does.
json faults_json(const Faults &f) {
  return {{"latencyMs", f.latency_ms},     {"failStatus", f.fail_status},     {"failCount", f.fail_count},
          {"dropCount", f.drop_count},     {"pathPrefix", f.path_prefix},     {"syncEndpoint", f.sync_endpoint},
          {"syncSupported", f.sync_supported}, {"afterApply", f.after_apply}, {"skipCount", f.skip_count}};
}

} // namespace

void register_test_control(httplib::Server &server, App &app) {
  // Without a token no route is registered at all. This also matters for the comparison in guard:
  // a missing header reads as an empty string, which would equal an empty token.
  if (app.opt.test_control_token.empty()) return;

  // Wraps a handler so that both checks run before it on each request. They throw inside guarded,
  // as the handlers do, so a refusal and a handler's own error take the same path to the answer.
  auto guard = [&app](std::function<void(const Request &, Response &)> fn) {
    return [&app, fn](const Request &req, Response &res) {
      guarded(res, [&] {
        if (!is_loopback(req.remote_addr))
          throw ApiError(403, "KESTO_FORBIDDEN", "Die Teststeuerung ist nur über Loopback erreichbar.");
        if (!constant_time_equal(req.get_header_value("X-Test-Control-Token"), app.opt.test_control_token))
          throw ApiError(403, "KESTO_FORBIDDEN", "Zugriff verweigert.");
        fn(req, res);
      });
    };
  };

  server.Get("/test-control/state", guard([&app](const Request &, Response &res) {
    // Collects the state in steps, with each lock released before the next is taken. The parts can
    // therefore come from slightly different moments when other requests are running.
    json state = server_state(app);
    {
      std::lock_guard lock(app.faults_mutex);
      state["faults"] = faults_json(app.faults);
    }
    state["clockOffset"] = app.clock_offset.load();
    state["now"] = app.now();
    json recent = json::array();
    {
      std::lock_guard lock(app.recent_mutex);
      for (const auto &r : app.recent)
        recent.push_back({{"listener", r.listener}, {"method", r.method}, {"path", r.path}, {"origin", r.origin},
                          {"status", r.status}, {"bearer", r.bearer}, {"csrf", r.csrf}});
    }
    state["recentRequests"] = recent;
    send_json(res, 200, state);
  }));

  server.Post("/test-control/recent/clear", guard([&app](const Request &, Response &res) {
    std::lock_guard lock(app.recent_mutex);
    app.recent.clear();
    res.status = 204;
  }));

  // Sets the whole fault state at once; an empty object clears every fault.
  server.Post("/test-control/faults", guard([&app](const Request &req, Response &res) {
    json body = parse_json_body(req);
    if (!body.is_object()) throw ApiError(400, "KESTO_INVALID_BODY", "Ungültige Anfrage: JSON-Objekt erwartet.");
    // Starts from a new object, not from the current faults, so keys left out go back to their
    // defaults. The shared state is assigned only after each field has been read, so a bad value
    // leaves the old faults in place.
    Faults f;
    f.latency_ms = int_field(body, "latencyMs", 0, 0, 120000);
    f.fail_status = int_field(body, "failStatus", 0, 0, 599);
    // Leaves 0 or 500 to 599: a 404 passes the range above and is refused here.
    if (f.fail_status != 0 && f.fail_status < 500)
      throw ApiError(400, "KESTO_INVALID_VALUE", "Ungültiger Wert für „failStatus“.");
    // The default depends on the status: {"failStatus": 503} gives -1, an empty object gives 0. An
    // explicit failCount replaces either.
    f.fail_count = int_field(body, "failCount", f.fail_status ? -1 : 0, -1, 1000000);
    f.drop_count = int_field(body, "dropCount", 0, -1, 1000000);
    if (body.contains("pathPrefix")) {
      if (!body["pathPrefix"].is_string()) throw ApiError(400, "KESTO_INVALID_VALUE", "Ungültiger Wert für „pathPrefix“.");
      f.path_prefix = body["pathPrefix"].get<std::string>();
    }
    f.sync_endpoint = bool_field(body, "syncEndpoint", true);
    f.sync_supported = bool_field(body, "syncSupported", true);
    f.after_apply = bool_field(body, "afterApply", false);
    f.skip_count = int_field(body, "skipCount", 0, 0, 1000000);
    std::lock_guard lock(app.faults_mutex);
    app.faults = f;
    send_json(res, 200, faults_json(f));
  }));

  server.Post("/test-control/clock", guard([&app](const Request &req, Response &res) {
    json body = parse_json_body(req);
    if (!body.is_object()) throw ApiError(400, "KESTO_INVALID_BODY", "Ungültige Anfrage: JSON-Objekt erwartet.");
    // Adds to the offset rather than setting it: 60 and then 120 give 180. Negative values are
    // refused, so among these routes only the reset moves the clock back. One call can add at most
    // 400 days, which is 34560000 seconds.
    app.clock_offset += int_field(body, "advanceSeconds", 0, 0, 400 * 86400);
    send_json(res, 200, {{"clockOffset", app.clock_offset.load()}, {"now", app.now()}});
  }));

  server.Post("/test-control/fixtures", guard([&app](const Request &req, Response &res) {
    json body = parse_json_body(req);
    // The lock is taken before the transaction starts and held until it has ended, so statements
    // of other requests that use the mutex cannot fall inside it.
    std::lock_guard lock(app.db.mutex);
    json result = transaction(app.db, [&] { return apply_fixtures(app, body); });
    send_json(res, 200, result);
  }));

  server.Post("/test-control/sessions", guard([&app](const Request &req, Response &res) {
    json body = parse_json_body(req);
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string())
      throw ApiError(400, "KESTO_INVALID_VALUE", "Ungültiger Wert für „username“.");
    auto user = find_user(app, body["username"].get<std::string>());
    if (!user) throw ApiError(404, "KESTO_NOT_FOUND", "Benutzer nicht gefunden.");
    // Creates the session from the username alone, so tests can act as a user without going
    // through the sign-in form.
    NewSession s = create_session(app, *user);
    send_json(res, 200, {{"token", s.token}, {"csrfToken", s.csrf}, {"userId", *user}});
  }));

  server.Post("/test-control/codes/expire", guard([&app](const Request &, Response &res) {
    std::lock_guard lock(app.db.mutex);
    // There is no condition, so codes of all users are affected. The count is read under the same
    // lock, before another statement can replace it.
    app.db.run("UPDATE auth_codes SET expires_at = 0");
    send_json(res, 200, {{"expired", app.db.changes()}});
  }));

  server.Post("/test-control/reset", guard([&app](const Request &, Response &res) {
    {
      std::lock_guard lock(app.db.mutex);
      transaction(app.db, [&] {
        // Rows that refer to others go first and users go last, an order that also works where
        // foreign keys are enforced. A new table with user data belongs in this list ahead of the
        // tables it refers to.
        for (const char *table : {"sync_operations", "shares", "favorites", "entries", "folders", "group_members",
                                  "groups_", "auth_codes", "sessions", "users"})
          app.db.run(std::string("DELETE FROM ") + table);
      });
    }
    {
      std::lock_guard lock(app.faults_mutex);
      app.faults = Faults{};
    }
    // The list of recent requests is not touched by the reset; it has its own clear route.
    app.clock_offset = 0;
    res.status = 204;
  }));
}

} // namespace kds
