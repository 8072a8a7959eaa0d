/*
 * Turns one envelope of text from the page into one outcome. handle() decodes the envelope, puts
 * the result to refuse(), and then either performs a platform operation itself or hands a command
 * to invoke(), which checks the arguments and runs the handler. A request that fails to decode or
 * is refused ends before a service or a command is touched. Answers leave through one wrapper that
 * posts them to the main thread, so a handler may reply from a worker. The functions outside the
 * class keep no state.
 */
#include "bridge/bridge.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <system_error>
#include <thread>

#include "bridge/bounded_json.h"
#include "bridge/messages.h"
#include "config/permissions.h"

namespace kesto::bridge {

namespace {

// Names match exactly, case included. decode_envelope turns the nullopt for an unknown name into
// Op::Other, so such a request is answered as not permitted, not as malformed.
std::optional<Op> op_from(std::string_view name) {
  if (name == "invoke") return Op::Invoke;
  if (name == "listen") return Op::Listen;
  if (name == "emit") return Op::Emit;
  if (name == "openUrl") return Op::OpenUrl;
  if (name == "writeText") return Op::WriteText;
  if (name == "deepLinkCurrent") return Op::DeepLinkCurrent;
  return std::nullopt;
}

// An absent key and a value of another type both give false, and `out` then keeps its old content.
bool string_field(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// ok(nullptr) yields the text "null", so a success without a result still carries valid JSON.
Outcome ok(const Json& value) {
  // Replacing rather than throwing: a text that is not UTF-8 must not end the program from inside
  // a callback of the web view.
  return {true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
Outcome refused(std::string_view message) {
  return {false, std::string(message)};
}

}  // namespace

// The envelope is a JSON object whose "message" is a string that holds JSON again, hence two
// parses. The URL is not read from the envelope but passed in by the caller, which keeps it
// independent of what the envelope claims.
std::optional<std::pair<Sender, Request>> decode_envelope(std::string_view envelope,
                                                          std::string_view document_url,
                                                          bool* too_deep) {
  // Both the envelope and the message inside it are bounded before anything of them is copied.
  auto parse = [too_deep](std::string_view text) {
    BoundedJson parsed = parse_bounded_json(text);
    // The flag is only raised here, never cleared, so the caller has to start it at false.
    if (parsed.too_deep && too_deep) *too_deep = true;
    return std::move(parsed.value);
  };
  Json outer = parse(envelope);
  // A discarded value is not an object either, so this one test covers text that is no JSON, text
  // that nests too deeply and JSON of another kind.
  if (!outer.is_object()) return std::nullopt;
  Sender sender;
  sender.document_url = std::string(document_url);
  std::string message_text;
  auto top = outer.find("top");
  // The comparison with end() has to come before the iterator is dereferenced.
  if (!string_field(outer, "origin", sender.origin) || top == outer.end() || !top->is_boolean() ||
      !string_field(outer, "message", message_text)) {
    return std::nullopt;
  }
  sender.top_frame = top->get<bool>();

  // The depth count starts again at 0 here: to the first parse the whole message was a single
  // string, however deeply its content nests.
  Json message = parse(message_text);
  std::string op_name;
  if (!message.is_object() || !string_field(message, "op", op_name)) return std::nullopt;
  Request request;
  auto op = op_from(op_name);
  request.op = op.value_or(Op::Other);
  switch (request.op) {
    case Op::Invoke: {
      if (!string_field(message, "command", request.command)) return std::nullopt;
      auto args = message.find("args");
      // Missing or null arguments become {}, so a command without parameters can be called without
      // "args". Another type, such as an array, is kept as it is and refused later by
      // check_arguments.
      request.args = args == message.end() || args->is_null() ? Json::object() : *args;
      break;
    }
    case Op::Listen:
      if (!string_field(message, "event", request.event)) return std::nullopt;
      break;
    case Op::Emit: {
      if (!string_field(message, "event", request.event)) return std::nullopt;
      auto payload = message.find("payload");
      // An event sent without a payload is emitted with null.
      request.payload = payload == message.end() ? Json(nullptr) : *payload;
      break;
    }
    case Op::OpenUrl:
      if (!string_field(message, "url", request.text)) return std::nullopt;
      break;
    case Op::WriteText:
      if (!string_field(message, "text", request.text)) return std::nullopt;
      break;
    case Op::DeepLinkCurrent:
    case Op::Other:
      break;
  }
  return std::pair{std::move(sender), std::move(request)};
}

std::optional<std::string> refuse(const Sender& sender, const Request& request,
                                  const config::Endpoints& endpoints) {
  using config::Operation;
  // All three conditions must hold. The first two rest on the relay's report, the third on the web
  // view's own URL, so neither source is enough alone.
  if (!sender.top_frame || sender.origin != config::kDocumentOrigin ||
      !config::is_within_origin(sender.document_url, config::kDocumentOrigin)) {
    return std::string(kPermissionDenied);
  }
  auto granted = [&](Operation op) { return config::is_granted(op); };
  // Starts as refused; an operation passes only if its case says so.
  bool allowed = false;
  switch (request.op) {
    case Op::Invoke:
      allowed = true;  // the host's own commands are always callable from the main window
      break;
    case Op::Listen:
      allowed = granted(Operation::EventListen) && valid_event_name(request.event);
      break;
    case Op::Emit:
      allowed = granted(Operation::EventEmit) && valid_event_name(request.event);
      break;
    case Op::OpenUrl:
      // The grant covers opening URLs as such; the second check decides on this particular URL.
      allowed = granted(Operation::OpenUrl) && config::open_url_allowed(request.text, endpoints);
      break;
    case Op::WriteText:
      allowed = granted(Operation::ClipboardWriteText);
      break;
    case Op::DeepLinkCurrent:
      allowed = granted(Operation::DeepLinkCurrent);
      break;
    case Op::Other:
      allowed = false;
      break;
  }
  if (!allowed) return std::string(kPermissionDenied);
  return std::nullopt;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// Walks the declared parameters in order and names the first that does not fit. Arguments the
// command did not declare are not looked at.
std::optional<std::string> check_arguments(std::string_view name, const Command& command,
                                           const Json& args) {
  if (!args.is_object()) return invalid_argument(name, "args");
  for (const auto& param : command.params) {
    auto it = args.find(param.name);
    bool present = it != args.end();
    bool fits = false;
    switch (param.type) {
      case ArgType::Boolean:
        fits = present && it->is_boolean();
        break;
      case ArgType::String:
        fits = present && it->is_string();
        break;
      case ArgType::StringOrNull:
        // The only type that may be left out. `!present` has to come first, as the iterator must
        // not be dereferenced when the key is missing.
        fits = !present || it->is_null() || it->is_string();
        break;
      case ArgType::Object:
        fits = present && it->is_object();
        break;
    }
    if (!fits) return invalid_argument(name, param.name);
  }
  return std::nullopt;
}

void Bridge::handle(std::string_view envelope, std::string_view document_url,
                    std::function<void(Outcome)> respond) {
  // Every answer reaches the page from the main thread, whoever produced it.
  auto post = services_.post_to_main;
  // Holds its own copies of `post` and `respond`, because a worker may answer long after handle()
  // has returned.
  auto answer = [post, respond = std::move(respond)](Outcome outcome) {
    post([respond, outcome = std::move(outcome)] { respond(outcome); });
  };

  bool too_deep = false;
  auto decoded = decode_envelope(envelope, document_url, &too_deep);
  if (!decoded) return answer(refused(too_deep ? kRequestTooDeep : kMalformedRequest));
  // These names refer into `decoded`, which dies when handle() returns; whatever runs later needs
  // copies.
  const auto& [sender, request] = *decoded;
  if (auto refusal = refuse(sender, request, endpoints_)) return answer(refused(*refusal));

  switch (request.op) {
    case Op::Invoke:
      return invoke(request, std::move(answer));
    case Op::Listen:
      // Nothing is registered here: the answer only confirms that the page may listen to this
      // event.
      return answer(ok(nullptr));
    case Op::Emit:
      services_.emit(request.event, request.payload);
      return answer(ok(nullptr));
    case Op::OpenUrl:
      return answer(services_.open_url(request.text) ? ok(nullptr) : refused(kOpenUrlFailed));
    case Op::WriteText:
      return answer(services_.write_text(request.text) ? ok(nullptr) : refused(kClipboardFailed));
    case Op::DeepLinkCurrent: {
      auto link = services_.current_deep_link();
      return answer(ok(link ? Json(*link) : Json(nullptr)));
    }
    case Op::Other:
      // refuse() has already turned Op::Other away; the case completes the switch.
      return answer(refused(kPermissionDenied));
  }
}

void Bridge::invoke(const Request& request, std::function<void(Outcome)> respond) {
  const Command* command = commands_.find(request.command);
  if (!command) return respond(refused(unknown_command(request.command)));
  if (auto refusal = check_arguments(request.command, *command, request.args))
    return respond(refused(*refusal));

  // A command answers once; a second answer (a fault in the command) is dropped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of this reply share one flag. exchange() returns the previous value, so the first call
  // sees false and goes on, and later ones see true and stop. A handler that replies and then
  // throws therefore delivers its own answer, and the one from the catch block is dropped.
  Reply reply = [respond, answered](CommandResult result) {
    if (answered->exchange(true)) return;
    if (auto* error = std::get_if<CommandError>(&result)) return respond(refused(error->message));
    respond(ok(std::get<Json>(result)));
  };
  // Handler and arguments are copied because a detached thread can outlive the request.
  auto run = [handler = command->handler, args = request.args, reply] {
    // An exception that left a thread's function would end the whole program.
    try {
      handler(args, reply);
    } catch (...) {
      reply(CommandError{std::string(kCommandFailed)});
    }
  };
  if (command->run_on == RunOn::Worker) {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the command fails like any other instead of ending the program.
      reply(CommandError{std::string(kCommandFailed)});
    }
  } else {
    // The handler runs before handle() returns, but its answer is still posted and arrives later.
    run();
  }
}

}  // namespace kesto::bridge
