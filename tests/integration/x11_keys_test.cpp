// The Linux key layer against a real X server (Xvfb): hot-key grabs, a grab held by another
// client, the XInput2 key source's translation and a chord through the real source.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "keyhook/hook_procedure.h"
#include "keyhook/hook_service.h"
#include "platform/hotkeys.h"
#include "platform/key_source.h"
#include "x11_test_keyboard.h"

namespace kesto {
namespace {

using platform::KeyEvent;
using platform::SystemHotKey;
using testing::iterate_until;
using testing::TestKeyboard;
namespace kc = testing::kc;

const SystemHotKey kCtrlShiftK{SystemHotKey::Control | SystemHotKey::Shift, 'k'};

TEST(X11HotKeys, GrabFiresTheHandlerWhateverTheLockKeysSay) {
  TestKeyboard keys;
  ASSERT_TRUE(keys.ok());
  auto made = platform::make_system_hotkeys();
  ASSERT_TRUE(made.hotkeys) << made.error;
  auto& hotkeys = *made.hotkeys;

  std::optional<SystemHotKey> hk = hotkeys.parse("control + Shift+KeyK");
  ASSERT_TRUE(hk);
  EXPECT_EQ(*hk, kCtrlShiftK);
  EXPECT_FALSE(hotkeys.parse("ControlLeft+KeyK")) << "side-specific keys are the hook's";
  EXPECT_FALSE(hotkeys.parse("Control+Numpad1"));
  EXPECT_FALSE(hotkeys.parse("Control+KeyF+KeyV"));

  int presses = 0, releases = 0;
  hotkeys.set_handler([&](const SystemHotKey& got, bool pressed) {
    EXPECT_EQ(got, kCtrlShiftK);
    (pressed ? presses : releases)++;
  });
  ASSERT_EQ(hotkeys.register_hotkey(*hk), std::nullopt);
  EXPECT_TRUE(hotkeys.is_registered(*hk));

  auto chord = [&] {
    keys.down(kc::ControlL), keys.down(kc::ShiftL), keys.tap(kc::K);
    keys.up(kc::ShiftL), keys.up(kc::ControlL);
  };
  chord();
  EXPECT_TRUE(iterate_until([&] { return presses == 1; }));

  keys.tap(kc::NumLock);  // NumLock on
  chord();
  EXPECT_TRUE(iterate_until([&] { return presses == 2; })) << "not served with NumLock on";
  keys.tap(kc::NumLock);

  ASSERT_EQ(hotkeys.unregister_hotkey(*hk), std::nullopt);
  EXPECT_FALSE(hotkeys.is_registered(*hk));
  EXPECT_TRUE(hotkeys.unregister_hotkey(*hk).has_value());
}

// The display's keyboard as a German layout while it lives, then US again.
struct GermanLayout {
  bool set = std::system("setxkbmap de") == 0;
  ~GermanLayout() { EXPECT_EQ(std::system("setxkbmap us"), 0); }
};

// On a German layout the hot key of BracketLeft (VK_OEM_4) is the ß key, as on Windows, and Minus
// is the "-" key, not the ß key where a US keyboard has "-".
TEST(X11HotKeys, OnAGermanLayoutTheKeysOfTheLayout) {
  GermanLayout german;
  ASSERT_TRUE(german.set);
  TestKeyboard keys(std::chrono::milliseconds(5));
  ASSERT_TRUE(keys.ok());
  auto made = platform::make_system_hotkeys();
  ASSERT_TRUE(made.hotkeys) << made.error;
  auto& hotkeys = *made.hotkeys;
  std::vector<SystemHotKey> pressed;
  hotkeys.set_handler([&](const SystemHotKey& got, bool down) {
    if (down) pressed.push_back(got);
  });
  const unsigned kSharpS = 20, kMinus = 61;
  for (const auto& [text, keycode] : {std::pair{"Control+BracketLeft", kSharpS},
                                      std::pair{"Control+Minus", kMinus}}) {
    SCOPED_TRACE(text);
    std::optional<SystemHotKey> hk = hotkeys.parse(text);
    ASSERT_TRUE(hk);
    ASSERT_EQ(hotkeys.register_hotkey(*hk), std::nullopt);
    pressed.clear();
    keys.down(kc::ControlL), keys.tap(keycode), keys.up(kc::ControlL);
    EXPECT_TRUE(iterate_until([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed, std::vector<SystemHotKey>{*hk});
    ASSERT_EQ(hotkeys.unregister_hotkey(*hk), std::nullopt);
  }
}

TEST(X11HotKeys, GrabHeldByAnotherClientIsAnErrorText) {
  TestKeyboard other;
  ASSERT_TRUE(other.ok());
  Display* d = other.display();
  XGrabKey(d, kc::K, ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);

  auto made = platform::make_system_hotkeys();
  ASSERT_TRUE(made.hotkeys) << made.error;
  EXPECT_EQ(made.hotkeys->register_hotkey(kCtrlShiftK),
            "Die Tastenkombination wird bereits von einem anderen Programm verwendet.");
  EXPECT_FALSE(made.hotkeys->is_registered(kCtrlShiftK));

  XUngrabKey(d, kc::K, ControlMask | ShiftMask, DefaultRootWindow(d));
  XSync(d, False);
  EXPECT_EQ(made.hotkeys->register_hotkey(kCtrlShiftK), std::nullopt)
      << "a refused grab left variants behind";
}

// Collects what the real key source delivers, on a thread of its own like the hook's.
class SourceWatcher {
 public:
  SourceWatcher() : source_(platform::make_desktop_key_source()) {}
  std::optional<std::string> open() { return source_->open(); }
  void start() {
    std::thread([this] {
      source_->run([this](const KeyEvent& e) {
        std::lock_guard l(lock_);
        events_.push_back(e);
        // The key-state query is made from inside the delivery, as the hook does.
        if (e.down && e.vk == 'V') v_with_control_held_ = source_->is_key_down(162);
      });
    }).detach();
  }
  std::optional<KeyEvent> next() {
    std::optional<KeyEvent> e;
    iterate_until([&] {
      std::lock_guard l(lock_);
      if (events_.empty()) return false;
      e = events_.front();
      events_.pop_front();
      return true;
    });
    return e;
  }
  std::optional<bool> v_with_control_held() {
    std::lock_guard l(lock_);
    return v_with_control_held_;
  }

 private:
  std::unique_ptr<platform::KeySource> source_;  // lives on with its detached thread
  std::mutex lock_;
  std::deque<KeyEvent> events_;
  std::optional<bool> v_with_control_held_;
};

TEST(X11KeySource, TranslatesToVirtualKeyScanCodeAndExtendedFlag) {
  TestKeyboard keys;
  ASSERT_TRUE(keys.ok()) << "no display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
  auto* watcher = new SourceWatcher;  // its thread never ends
  ASSERT_EQ(watcher->open(), std::nullopt);
  watcher->start();

  struct Case {
    unsigned keycode;
    KeyEvent expected;
  };
  const Case cases[] = {
      {kc::KP1, {35, 0x4F, false, true}},     // keypad 1, NumLock off: End, by position
      {kc::End, {35, 0x4F, true, true}},      // the real End key is extended
      {kc::KPEnter, {13, 0x1C, true, true}},  // keypad Enter apart from Enter
      {kc::Return, {13, 0x1C, false, true}},    {kc::ControlR, {163, 0x1D, true, true}},
      {kc::ControlL, {162, 0x1D, false, true}}, {kc::ShiftR, {161, 0x36, false, true}},
      {kc::V, {'V', 0x2F, false, true}},
  };
  for (const Case& c : cases) {
    keys.down(c.keycode);
    std::optional<KeyEvent> e = watcher->next();
    ASSERT_TRUE(e) << "no event for key code " << c.keycode;
    EXPECT_EQ(e->vk, c.expected.vk) << c.keycode;
    EXPECT_EQ(e->scan, c.expected.scan) << c.keycode;
    EXPECT_EQ(e->extended, c.expected.extended) << c.keycode;
    EXPECT_TRUE(e->down);
  }
  EXPECT_EQ(watcher->v_with_control_held(), true);
  for (const Case& c : cases) {
    keys.up(c.keycode);
    std::optional<KeyEvent> e = watcher->next();
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->down);
  }

  // With NumLock on the keypad digit keeps its position.
  keys.tap(kc::NumLock);
  watcher->next(), watcher->next();
  keys.tap(kc::KP1);
  std::optional<KeyEvent> e = watcher->next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->vk, 0x61);
  EXPECT_EQ(e->scan, 0x4F);
  EXPECT_FALSE(e->extended);
  watcher->next();
  keys.tap(kc::NumLock);
  watcher->next(), watcher->next();

  // A German layout: ß (where a US keyboard has "-") is VK_OEM_4 and "-" (where a US keyboard has
  // "/") is VK_OEM_MINUS, as on Windows; they must not share one virtual key.
  GermanLayout german;
  ASSERT_TRUE(german.set);
  struct German {
    unsigned keycode;
    std::uint16_t vk;
  };
  for (const German g : {German{20, 0xDB}, German{61, 0xBD}, German{34, 0xBA}, German{47, 0xC0},
                         German{48, 0xDE}, German{51, 0xBF}, German{35, 0xBB}}) {
    keys.tap(g.keycode);
    std::optional<KeyEvent> down = watcher->next();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->vk, g.vk) << "key code " << g.keycode;
    watcher->next();
  }
}

TEST(HookService, ChordFiresOncePerHoldThroughTheRealSource) {
  TestKeyboard keys(std::chrono::milliseconds(15));
  ASSERT_TRUE(keys.ok());
  // The hook thread outlives the service and this test, so what it counts must too.
  auto counter = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& fired = *counter;
  auto shared = std::make_shared<keyhook::ChordHookShared>();
  keyhook::HookService service(
      shared, [] { return platform::make_desktop_key_source(); }, [counter] { ++*counter; });
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kFamilyControl, 'F', 'V'}), std::nullopt);

  keys.down(kc::ControlR), keys.down(kc::F), keys.down(kc::V);
  keys.down(kc::V), keys.down(kc::V);  // auto-repeat
  ASSERT_TRUE(iterate_until([&] { return fired == 1; }));
  keys.up(kc::V), keys.down(kc::V);  // a new hold
  ASSERT_TRUE(iterate_until([&] { return fired == 2; }));
  keys.up(kc::V), keys.up(kc::F), keys.up(kc::ControlR);

  // Installing no chord keeps the thread but recognises nothing; the final marker chord
  // proves every earlier event was seen.
  ASSERT_EQ(service.install_chord(std::nullopt), std::nullopt);
  keys.down(kc::ControlL), keys.down(kc::F), keys.tap(kc::V), keys.up(kc::F), keys.up(kc::ControlL);
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kControlLeft, 'V'}), std::nullopt);
  keys.down(kc::ControlR), keys.tap(kc::V), keys.up(kc::ControlR);  // wrong side
  keys.down(kc::ControlL), keys.tap(kc::V), keys.up(kc::ControlL);
  ASSERT_TRUE(iterate_until([&] { return fired >= 3; }));
  EXPECT_EQ(fired, 3);
  // Later tests type this chord too.
  ASSERT_EQ(service.install_chord(std::nullopt), std::nullopt);
}

// On a busy machine the hook thread may fall behind the keyboard: here it is held at the first
// event of a chord until the whole chord, pressed and released, has been typed. The key state it
// asks then is that after the chord, and must not make the modifier still held in the events
// look released.
TEST(HookService, ChordHandledAfterItsReleaseStillFires) {
  TestKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok());
  struct Late {
    std::unique_ptr<platform::KeySource> source = platform::make_desktop_key_source();
    keyhook::ChordHookShared shared;
    keyhook::HookContext context;
    std::mutex lock;
    std::condition_variable typed_cv;
    bool typed = false;
    std::atomic<int> seen{0}, fired{0};
  };
  auto* late = new Late;  // lives on with its detached thread
  late->shared.chord = keys::Chord{keys::kControlLeft, 'V'};
  ASSERT_EQ(late->source->open(), std::nullopt);
  std::thread([late] {
    late->source->run([late](const KeyEvent& e) {
      if (late->seen == 0) {
        std::unique_lock l(late->lock);
        late->typed_cv.wait(l, [late] { return late->typed; });
      }
      if (keyhook::hook_procedure(late->context, late->shared, e, *late->source)) ++late->fired;
      ++late->seen;
    });
  }).detach();
  keyboard.down(kc::ControlL), keyboard.tap(kc::V), keyboard.up(kc::ControlL);
  {
    std::lock_guard l(late->lock);
    late->typed = true;
  }
  late->typed_cv.notify_all();
  ASSERT_TRUE(iterate_until([&] { return late->seen == 4; }));
  EXPECT_EQ(late->fired, 1);
}

}  // namespace
}  // namespace kesto
