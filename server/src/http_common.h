// What every listener shares: JSON answers, German error bodies, CORS, injected faults, logging.
#pragma once
#include "app.h"

#include <httplib.h>

#include <functional>

namespace kds {

void send_json(httplib::Response &res, int status, const json &body);
void send_error(httplib::Response &res, const ApiError &e);
// Runs a handler and turns its failures into error answers.
void guarded(httplib::Response &res, const std::function<void()> &fn);
json parse_json_body(const httplib::Request &req);
std::optional<std::string> group_query(const httplib::Request &req);
bool is_loopback(const std::string &addr);

enum class Listener { Api, Signin };
// Limits, timeouts, thread pool, error and exception handlers, request log; for the API also CORS
// and the injected faults.
void configure_listener(httplib::Server &server, App &app, Listener which);

// The set of the API's allowed document origins.
bool origin_allowed(const App &app, const std::string &origin);

void register_api_routes(httplib::Server &server, App &app);
void register_signin_routes(httplib::Server &server, App &app);
void register_test_control(httplib::Server &server, App &app);

} // namespace kds
