// What a later start sends the primary over the hand-off socket (anyone of this user can write
// to it), and where its arguments go from there: a lone callback link to the page as an event and
// as the current deep link the page asks for, then the window. The window here writes each event
// into a script the way the web view does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "fuzz_check.h"
#include "host/visibility.h"
#include "platform/linux/handoff_message.h"

using namespace kesto;
namespace handoff = kesto::platform::handoff;

namespace {

class ScriptWindow : public platform::MainWindow {
 public:
  bool show() override { return shown = true; }
  bool restore() override { return true; }
  bool focus(const std::string&) override { return true; }
  bool hide() override { return !(shown = false); }
  bool is_visible() const override { return shown; }
  bool is_minimised() const override { return false; }
  bool is_focused() const override { return shown; }
  void on_close_request(std::function<bool()>) override {}
  void send_event(std::string_view event, const nlohmann::json& payload) override {
    nlohmann::json detail{{"event", event}, {"payload", payload}};
    scripts.push_back("window.__kestoDeliver(" + detail.dump() + ");");
  }

  bool shown = false;
  std::vector<std::string> scripts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  handoff::Decoded decoded = handoff::decode(bytes);
  if (decoded.status != handoff::Status::Complete) return 0;

  // The format has one spelling for each start: what was read is what would be sent.
  FUZZ_CHECK(decoded.size <= bytes.size());
  auto again = handoff::encode(decoded.start);
  FUZZ_CHECK(again && *again == bytes.substr(0, decoded.size));
  FUZZ_CHECK(handoff::decode(bytes.substr(0, decoded.size - 1)).status ==
             handoff::Status::Incomplete);

  ScriptWindow window;
  host::DeepLinks links;
  host::on_second_start(decoded.start.argv, decoded.start.activation_token, &window, links,
                        "kesto");
  FUZZ_CHECK(window.scripts.size() == (links.current() ? 1u : 0u));

  // The page asks for the current link.
  bridge::CommandTable commands;
  bridge::Bridge bridge(commands, {"https://127.0.0.1:8443", "https://localhost:8444"},
                        {.post_to_main = [](std::function<void()> task) { task(); },
                         .current_deep_link = [&links] { return links.current(); }});
  const std::string envelope =
      R"({"origin":"kesto-app://localhost","top":true,"message":"{\"op\":\"deepLinkCurrent\"}"})";
  int answers = 0;
  bridge.handle(envelope, "kesto-app://localhost/", [&](bridge::Outcome outcome) {
    ++answers;
    FUZZ_CHECK(outcome.ok);
    FUZZ_CHECK(!nlohmann::json::parse(outcome.value, nullptr, false).is_discarded());
  });
  FUZZ_CHECK(answers == 1);
  return 0;
}
