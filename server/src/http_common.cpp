#include "http_common.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace kds {

namespace {

constexpr size_t kMaxBody = 512 * 1024;
constexpr size_t kRecentRequests = 200;
const char *kAppOrigin = "kesto-app://localhost";

std::string status_message(int status) {
  switch (status) {
  case 400: return "Ungültige Anfrage.";
  case 401: return "Bitte melde dich an.";
  case 403: return "Zugriff verweigert.";
  case 404: return "Nicht gefunden.";
  case 405: return "Diese Methode ist hier nicht erlaubt.";
  case 413: return "Die Anfrage ist zu groß.";
  case 414: return "Die Adresse ist zu lang.";
  case 416: return "Ungültiger Bereich.";
  case 503: return "Der Server ist vorübergehend nicht verfügbar.";
  default: return status >= 500 ? "Interner Serverfehler." : "Anfrage abgelehnt.";
  }
}

void remember(App &app, const char *listener, const httplib::Request &req, const httplib::Response &res) {
  RecentRequest r{listener,
                  req.method,
                  req.path,
                  req.get_header_value("Origin"),
                  res.status,
                  req.get_header_value("Authorization").rfind("Bearer ", 0) == 0,
                  req.has_header("csrf-token")};
  std::lock_guard lock(app.recent_mutex);
  if (app.recent.size() >= kRecentRequests) app.recent.erase(app.recent.begin());
  app.recent.push_back(std::move(r));
}

// Cuts the connection under a request, as a failing network would: the answer never arrives.
void drop_connection(const httplib::Request &req) {
  if (!req.ssl) return;
  int fd = SSL_get_fd(req.ssl);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Takes the injected fault that is due for this request at this stage (before or after its
// handler) and applies it; true when the request has been answered by the fault.
bool strike(App &app, const httplib::Request &req, httplib::Response &res, bool after) {
  Faults f;
  bool fail = false, drop = false;
  {
    std::lock_guard lock(app.faults_mutex);
    f = app.faults;
    if (f.after_apply != after) return false;
    if (req.path.rfind(f.path_prefix, 0) == 0 && app.faults.skip_count > 0) {
      --app.faults.skip_count;
      return false;
    }
    if (req.path.rfind(f.path_prefix, 0) == 0) {
      if (app.faults.drop_count != 0) {
        drop = true;
        if (app.faults.drop_count > 0) --app.faults.drop_count;
      } else if (app.faults.fail_status && app.faults.fail_count != 0) {
        fail = true;
        if (app.faults.fail_count > 0) --app.faults.fail_count;
      }
    } else {
      f.latency_ms = 0;
    }
  }
  if (f.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.latency_ms));
  if (drop) {
    drop_connection(req);
    res.status = 503;
    return true;
  }
  if (fail) {
    send_error(res, ApiError(f.fail_status, "KESTO_INJECTED", status_message(f.fail_status)));
    return true;
  }
  return false;
}

} // namespace

void send_json(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response &res, const ApiError &e) {
  send_json(res, e.status, {{"message", e.message}, {"code", e.code}});
}

void guarded(httplib::Response &res, const std::function<void()> &fn) {
  try {
    fn();
  } catch (const ApiError &e) {
    send_error(res, e);
  } catch (const DbError &e) {
    if (e.constraint()) send_error(res, ApiError(409, "KESTO_CONFLICT", "Die Änderung widerspricht dem Datenbestand."));
    else send_error(res, ApiError(500, "KESTO_INTERNAL", "Interner Serverfehler."));
  } catch (const std::exception &) {
    send_error(res, ApiError(500, "KESTO_INTERNAL", "Interner Serverfehler."));
  }
}

json parse_json_body(const httplib::Request &req) {
  // Copying and serialising a value recurse once per level, so a body nested tens of thousands of
  // levels deep (a few hundred kilobytes) would overflow a handler's stack; parsing itself does
  // not recurse. No request of the API nests more than a few levels.
  constexpr int kMaxDepth = 32;
  bool too_deep = false;
  auto bound = [&](int depth, json::parse_event_t event, json &) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  json body = json::parse(req.body, bound, false);
  if (too_deep)
    throw ApiError(400, "KESTO_INVALID_JSON", "Ungültige Anfrage: Der Inhalt ist zu tief verschachtelt.");
  if (body.is_discarded())
    throw ApiError(400, "KESTO_INVALID_JSON", "Ungültige Anfrage: Der Inhalt ist kein gültiges JSON.");
  return body;
}

std::optional<std::string> group_query(const httplib::Request &req) {
  if (!req.has_param("groupId")) return std::nullopt;
  std::string g = req.get_param_value("groupId");
  if (g.empty()) return std::nullopt;
  if (!valid_id(g)) throw ApiError(400, "KESTO_INVALID_ID", "Ungültige Kennung.");
  return g;
}

bool is_loopback(const std::string &addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

bool origin_allowed(const App &app, const std::string &origin) {
  if (origin == kAppOrigin) return true;
  for (const auto &o : app.opt.allow_origins)
    if (o == origin) return true;
  return false;
}

void configure_listener(httplib::Server &server, App &app, Listener which) {
  bool api = which == Listener::Api;
  server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  server.set_payload_max_length(kMaxBody);
  server.set_read_timeout(10);
  server.set_write_timeout(10);
  // Short idle keep-alive: an idle connection holds a worker, and SIGTERM waits for the workers.
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(100);
  // The library sends a response's head and body in separate writes; with Nagle's algorithm on, the
  // body then waits for the client's delayed acknowledgement (40 ms on Linux) on every kept-alive
  // request.
  server.set_tcp_nodelay(true);

  server.set_pre_routing_handler([&app, api](const httplib::Request &req, httplib::Response &res) {
    if (!api) return httplib::Server::HandlerResponse::Unhandled;
    std::string origin = req.get_header_value("Origin");
    bool allowed = !origin.empty() && origin_allowed(app, origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Expose-Headers", "X-Kesto-Session");
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      if (!allowed) {
        send_error(res, ApiError(403, "KESTO_ORIGIN", "Diese Herkunft ist nicht zugelassen."));
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, csrf-token");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/test-control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    return strike(app, req, res, false) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
  });

  // Faults that strike once the request has been handled: its change is made, its answer is
  // late, replaced by an error, or never arrives (the connection goes mid-answer).
  server.set_post_routing_handler([&app, api](const httplib::Request &req, httplib::Response &res) {
    if (!api || req.method == "OPTIONS" || req.path.rfind("/test-control/", 0) == 0) return;
    strike(app, req, res, true);
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([api](const httplib::Request &, httplib::Response &res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (api) {
      send_json(res, res.status, {{"message", status_message(res.status)}, {"code", "KESTO_HTTP_" + std::to_string(res.status)}});
    } else {
      res.set_header("Cache-Control", "no-store");
      res.set_content("<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Kesto</title><p>" +
                          status_message(res.status) + "</p></html>",
                      "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    send_error(res, ApiError(500, "KESTO_INTERNAL", "Interner Serverfehler."));
  });

  server.set_logger([&app, api](const httplib::Request &req, const httplib::Response &res) {
    remember(app, api ? "api" : "signin", req, res);
    if (app.opt.verbose)
      std::cerr << (api ? "api " : "signin ") << req.method << ' ' << req.path << ' ' << res.status << std::endl;
  });
}

} // namespace kds
