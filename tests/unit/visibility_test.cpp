// The host's window logic against a recording window: launch arguments, the second start with
// its deep link, the close request and the tray menu.
#include <gtest/gtest.h>

#include "host/launch.h"
#include "host/visibility.h"

namespace kesto::host {
namespace {

// Checks the host's window decisions without a real window. RecordingWindow turns the calls that
// act on it into strings in one list, so a test compares both which steps ran and their order. The
// tests pass it to the free functions under test, which take the window as a pointer that may be
// null. For second starts a DeepLinks object is the other output: it shows whether a link was
// kept, apart from what the window was told.
class RecordingWindow final : public platform::MainWindow {
 public:
  bool show() override { return log("show"); }
  bool restore() override { return log("restore"); }
  // The token is appended without a separator, so "tok" is recorded as "focustok" and an empty
  // token as plain "focus".
  bool focus(const std::string& token) override { return log("focus" + token); }
  bool hide() override { return log("hide"); }
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  bool is_focused() const override { return false; }
  void on_close_request(std::function<bool()>) override {}
  void send_event(std::string_view event, const nlohmann::json& payload) override {
    log("event " + std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> calls;

 private:
  bool log(std::string what) {
    calls.push_back(std::move(what));
    return false;  // every step "fails": the next ones must still be tried
  }
};

TEST(LaunchArguments, BackgroundIsMatchedExactly) {
  EXPECT_TRUE(has_background_flag({"kesto", "--background"}));
  // The flag counts at any position after the first, with unrelated arguments around it.
  EXPECT_TRUE(has_background_flag({"kesto", "x", "--background", "y"}));
  EXPECT_FALSE(has_background_flag({"kesto"}));
  EXPECT_FALSE(has_background_flag({"--background"}));  // the program path is no argument
  EXPECT_FALSE(has_background_flag({"kesto", "--Background"}));
  EXPECT_FALSE(has_background_flag({"kesto", "--background=1"}));
  EXPECT_FALSE(has_background_flag({"kesto", " --background"}));
}

TEST(SecondStart, DeliversALoneCallbackLinkThenShowsUnlessBackground) {
  const std::string link = "kesto://auth/callback?code=a&state=b";
  const std::string event = "event kesto-deep-link://open-url [\"" + link + "\"]";
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> calls;
    // Whether links.current() holds a link after the call.
    bool recorded;
  };
  const Case cases[] = {
      {{"kesto", link}, {event, "show", "restore", "focustok"}, true},
      {{"kesto", "KESTO://auth/callback?code=a"},
       {"event kesto-deep-link://open-url "
        "[\"KESTO://auth/callback?code=a\"]",
        "show", "restore", "focustok"},
       true},
      {{"kesto", link, "--more"}, {"show", "restore", "focustok"}, false},
      {{"kesto", "https://localhost:8444/auth/callback"}, {"show", "restore", "focustok"}, false},
      {{"kesto", "kesto:/"},
       {"event kesto-deep-link://open-url [\"kesto:/\"]", "show", "restore", "focustok"},
       true},
      {{"kesto", "not a url"}, {"show", "restore", "focustok"}, false},
      // Not UTF-8: no text the page could be handed; dropped, and the window still comes up.
      {{"kesto", "kesto://auth/callback?code=a&state=\xff\xfe"},
       {"show", "restore", "focustok"},
       false},
      {{"kesto", "kesto://auth/callback?code=\xc3\x28"}, {"show", "restore", "focustok"}, false},
      {{"kesto", "--background"}, {}, false},
      {{"kesto", link, "--background"}, {}, false},
      {{"kesto"}, {"show", "restore", "focustok"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // A fresh window and link store for each case, so that neither calls nor a kept link carry
    // over into the next one.
    RecordingWindow window;
    DeepLinks links;
    on_second_start(c.argv, "tok", &window, links, "kesto");
    // Compares the whole list, so order matters too: the link's event has to come before show,
    // restore and focus. With "--background" the list must be empty, even when a link precedes the
    // flag.
    EXPECT_EQ(window.calls, c.calls);
    EXPECT_EQ(links.current().has_value(), c.recorded);
  }
  DeepLinks links;
  on_second_start({"kesto", link}, "", nullptr, links, "kesto");  // no window: no crash
  // The link is kept even though there was no window to send it to.
  EXPECT_EQ(links.current(), link);
}

TEST(CloseRequest, HidesAfterTheEventOnlyWithCloseToTrayAndAShownTray) {
  auto yes = [] { return true; };
  auto no = [] { return false; };
  struct Case {
    std::function<bool()> close_to_tray, tray_shown;
    bool may_close;
  };
  // Read as close_to_tray, tray_shown, may_close. Only yes, yes refuses the close; with yes, no
  // the window would be hidden with no tray icon to bring it back.
  const Case cases[] = {{no, yes, true}, {no, no, true}, {yes, no, true}, {yes, yes, false}};
  for (const auto& c : cases) {
    RecordingWindow window;
    EXPECT_EQ(on_close_request(&window, c.close_to_tray, c.tray_shown), c.may_close);
    // The event comes before the hide; "null" is the dump of an empty JSON payload.
    const std::vector<std::string> hidden{"event kesto:hidden null", "hide"};
    // When the close may go ahead, the window must not have been touched at all.
    EXPECT_EQ(window.calls, c.may_close ? std::vector<std::string>() : hidden);
  }
}

TEST(SessionLock, SendsTheHiddenEventAndLeavesTheWindowAsItIs) {
  RecordingWindow window;
  on_session_locked(&window);
  on_session_locked(nullptr);  // before the window exists: nothing
  EXPECT_EQ(window.calls, (std::vector<std::string>{"event kesto:hidden null"}));
}

TEST(TrayMenu, OpenShowsQuitQuitsOthersAreIgnored) {
  RecordingWindow window;
  int quits = 0;
  on_tray_menu("open", &window, [&] { ++quits; });
  on_tray_menu("quit", &window, [&] { ++quits; });
  on_tray_menu("other", &window, [&] { ++quits; });
  // One "open" gives exactly these three steps, with an empty focus token; "quit" and "other" add
  // none.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "restore", "focus"}));
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace kesto::host
