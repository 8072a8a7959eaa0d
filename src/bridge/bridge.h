// The host side of the bridge: decodes what the relay carries from the page, checks it in one
// place (sender and permission set) and dispatches it to the command table or a platform
// operation. Transport-neutral: the platform layer hands in the relay's envelope and the web
// view's own idea of the document it shows, and gets one outcome back per request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "config/app_config.h"

namespace kesto::bridge {

// Where a request came from. `origin` and `top_frame` are reported by the relay in the bridge's
// isolated world; `document_url` is what the web view itself says it shows.
struct Sender {
  std::string origin;
  bool top_frame = false;
  std::string document_url;
};

enum class Op { Invoke, Listen, Emit, OpenUrl, WriteText, DeepLinkCurrent, Other };

struct Request {
  Op op = Op::Other;
  std::string command;  // Invoke
  Json args;            // Invoke
  std::string event;    // Listen, Emit
  Json payload;         // Emit
  std::string text;     // OpenUrl (the URL), WriteText
};

// Reads the relay's envelope. nullopt when it is not a well-formed request; `too_deep` is set
// when that is because it nests arrays or objects deeper than the bridge takes.
std::optional<std::pair<Sender, Request>> decode_envelope(std::string_view envelope,
                                                          std::string_view document_url,
                                                          bool* too_deep = nullptr);

// The one check every request passes before anything runs: the main frame of the private
// document origin only, and only what the permission set grants. Returns the refusal text.
std::optional<std::string> refuse(const Sender& sender, const Request& request,
                                  const config::Endpoints& endpoints);

// Event names the page may listen to or emit: letters, digits, "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// Checks a command's arguments against its declared parameters; returns the refusal text.
std::optional<std::string> check_arguments(std::string_view name, const Command& command,
                                           const Json& args);

// The platform operations the bridge may perform for the page.
struct BridgeServices {
  std::function<void(std::function<void()>)> post_to_main;  // run on the main thread, later
  std::function<bool(const std::string& url)> open_url;
  std::function<bool(const std::string& text)> write_text;
  std::function<void(const std::string& event, const Json& payload)> emit;  // to all documents
  std::function<std::optional<std::string>()> current_deep_link;
};

struct Outcome {
  bool ok = false;
  std::string value;  // JSON text when ok, else the German message
};

class Bridge {
 public:
  Bridge(const CommandTable& commands, config::Endpoints endpoints, BridgeServices services)
      : commands_(commands), endpoints_(endpoints), services_(std::move(services)) {}

  // Handles one request; `respond` is called exactly once, on the main thread.
  void handle(std::string_view envelope, std::string_view document_url,
              std::function<void(Outcome)> respond);

 private:
  void invoke(const Request& request, std::function<void(Outcome)> respond);

  const CommandTable& commands_;
  config::Endpoints endpoints_;
  BridgeServices services_;
};

}  // namespace kesto::bridge
