// What the relay hands the host for one request of the page: the envelope (origin, top frame,
// message text), decoded, checked and dispatched by the bridge. The commands are the session's
// real ones over a vault in memory, plus commands that take each argument type and answer with
// their arguments, throw, or answer twice. Whatever comes in, exactly one answer goes back, an
// answer is JSON text or a message, and nothing from outside the main frame of the private
// origin runs.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bounded_json.h"
#include "bridge/bridge.h"
#include "bridge/messages.h"
#include "fuzz_check.h"
#include "session/session_store.h"

using namespace kesto;
using bridge::ArgType;
using bridge::Command;
using bridge::Json;

namespace {

class MemoryVault : public platform::CredentialVault {
 public:
  platform::VaultRead read(const std::string& target) override {
    auto it = items_.find(target);
    if (it == items_.end()) return {platform::VaultStatus::NotFound, {}};
    return {platform::VaultStatus::Ok, it->second};
  }
  platform::VaultStatus write(const std::string& target, std::string_view secret) override {
    items_[target] = std::string(secret);
    return platform::VaultStatus::Ok;
  }
  platform::VaultStatus remove(const std::string& target) override {
    return items_.erase(target) ? platform::VaultStatus::Ok : platform::VaultStatus::NotFound;
  }

 private:
  std::map<std::string, std::string> items_;
};

struct Harness {
  bridge::CommandTable commands;
  int ran = 0;  // platform operations and commands carried out
  std::unique_ptr<bridge::Bridge> bridge;

  Harness() {
    // The real session commands, run in place instead of on a worker thread.
    bridge::CommandTable session_table;
    session::register_commands(session_table, std::make_shared<MemoryVault>(), "app.kesto.desktop",
                               "https://127.0.0.1:8443");
    for (const auto& name : session_table.names()) {
      Command command = *session_table.find(name);
      command.run_on = bridge::RunOn::MainThread;
      commands.add(name, command);
    }
    auto echo = [this](const Json& args, bridge::Reply reply) {
      ++ran;
      reply(args);
    };
    commands.add("echo", Command{{{"flag", ArgType::Boolean},
                                  {"text", ArgType::String},
                                  {"maybe", ArgType::StringOrNull},
                                  {"object", ArgType::Object}},
                                 bridge::RunOn::MainThread,
                                 echo});
    commands.add("echo_any", Command{{}, bridge::RunOn::MainThread, echo});
    commands.add("throws",
                 Command{{}, bridge::RunOn::MainThread, [this](const Json&, bridge::Reply) {
                           ++ran;
                           throw std::runtime_error("fault");
                         }});
    commands.add("twice",
                 Command{{}, bridge::RunOn::MainThread, [this](const Json&, bridge::Reply reply) {
                           ++ran;
                           reply(Json(1));
                           reply(bridge::CommandError{"zweite Antwort"});
                         }});
    bridge = std::make_unique<bridge::Bridge>(
        commands, config::Endpoints{"https://127.0.0.1:8443", "https://localhost:8444"},
        bridge::BridgeServices{
            .post_to_main = [](std::function<void()> task) { task(); },
            .open_url = [this](const std::string&) { return ++ran, true; },
            .write_text = [this](const std::string&) { return ++ran, true; },
            // The web view writes each event as JSON text into a script.
            .emit =
                [this](const std::string& event, const Json& payload) {
                  ++ran;
                  (void)Json{{"event", event}, {"payload", payload}}.dump();
                },
            .current_deep_link = []() -> std::optional<std::string> {
              return "kesto://auth/callback?code=a&state=b";
            },
        });
  }
};

// How deeply a JSON text nests arrays and objects, read without building anything. The parser
// takes a NUL byte for the end of the text, and so does this.
int nesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text.substr(0, text.find('\0'))) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// A JSON text that nests deeper than the bridge takes (accept() builds nothing, so it is safe at
// any depth).
bool too_deep(std::string_view text) {
  return nesting(text) > bridge::kMaxJsonDepth && Json::accept(text);
}

}  // namespace

// The first byte picks how the rest is sent: as the whole envelope, or as the message inside an
// envelope from the private origin's main frame (so the fuzzer reaches the commands quickly),
// and which document the web view says it shows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Harness harness;
  const unsigned mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool foreign_document = mode & 4;
  const std::string document_url =
      foreign_document ? "https://localhost:8444/auth" : "kesto-app://localhost/index.html";

  std::string envelope;
  if (mode & 1) {
    envelope = std::string(rest);
  } else {
    Json outer{{"origin", "kesto-app://localhost"}, {"top", !(mode & 2)}, {"message", rest}};
    envelope = outer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  const Json sent = Json::parse(envelope, nullptr, false);
  const bool trusted_sender = !foreign_document && sent.is_object() &&
                              sent.value("origin", Json()) == "kesto-app://localhost" &&
                              sent.value("top", Json()) == true;

  int answers = 0;
  bridge::Outcome outcome;
  harness.ran = 0;
  harness.bridge->handle(envelope, document_url, [&](bridge::Outcome o) {
    ++answers;
    outcome = std::move(o);
  });
  FUZZ_CHECK(answers == 1);
  if (outcome.ok) {
    FUZZ_CHECK(!Json::parse(outcome.value, nullptr, false).is_discarded());
  } else {
    FUZZ_CHECK(!outcome.value.empty());
    FUZZ_CHECK(kesto::fuzz::is_utf8(outcome.value));
  }
  if (!trusted_sender) FUZZ_CHECK(!outcome.ok && harness.ran == 0);
  // Nested too deeply, the envelope or the message in it: refused as such before anything runs.
  bool deep = too_deep(envelope);
  if (!deep && sent.is_object() && sent.value("origin", Json()).is_string() &&
      sent.value("top", Json()).is_boolean() && sent.value("message", Json()).is_string()) {
    deep = too_deep(sent["message"].get_ref<const std::string&>());
  }
  if (deep) {
    FUZZ_CHECK(!outcome.ok && harness.ran == 0);
    FUZZ_CHECK(outcome.value == bridge::kRequestTooDeep);
  }
  return 0;
}
