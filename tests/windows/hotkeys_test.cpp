// RegisterHotKey through the facility: parsing into virtual keys, registration, the conflict
// message, and a press from SendInput reaching the handler.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/hotkeys.h"
#include "win_test_support.h"

namespace kesto {
namespace {

using platform::SystemHotKey;

// Exercises the hot key facility against the real system. Text is parsed into a SystemHotKey, a
// set of modifier flags plus one virtual key, and that value is what registering, querying and
// unregistering take. An empty optional means "not expressible" from parse, but success from
// register_hotkey and unregister_hotkey, whose value is otherwise the message.
TEST(Win32HotKeys, ParsesModifierFamiliesPlusOneVirtualKey) {
  auto made = platform::make_system_hotkeys();
  ASSERT_TRUE(made.hotkeys) << made.error;
  auto& hk = *made.hotkeys;
  EXPECT_EQ(hk.parse("Control+Shift+KeyV"),
            (SystemHotKey{SystemHotKey::Control | SystemHotKey::Shift, 'V'}));
  // Case and the spaces around the plus sign don't matter.
  EXPECT_EQ(hk.parse("alt + f4"), (SystemHotKey{SystemHotKey::Alt, VK_F4}));
  // VK takes the key code in hexadecimal: 1B is 27, which is VK_ESCAPE.
  EXPECT_EQ(hk.parse("Win+VK1B"), (SystemHotKey{SystemHotKey::Super, VK_ESCAPE}));
  // Side-specific modifiers and keypad positions are left to the hook.
  EXPECT_EQ(hk.parse("ControlLeft+KeyV"), std::nullopt);
  EXPECT_EQ(hk.parse("Control+Numpad1"), std::nullopt);
  // Two ordinary keys don't fit, since a system hot key has one virtual key besides its modifiers.
  EXPECT_EQ(hk.parse("Control+KeyF+KeyV"), std::nullopt);
}

TEST(Win32HotKeys, PressReachesHandlerAndConflictIsReported) {
  auto made = platform::make_system_hotkeys();
  ASSERT_TRUE(made.hotkeys) << made.error;
  auto& hk = *made.hotkeys;
  int presses = 0;
  hk.set_handler([&](const SystemHotKey& key, bool pressed) {
    EXPECT_EQ(key, (SystemHotKey{SystemHotKey::Control | SystemHotKey::Alt, 'K'}));
    EXPECT_TRUE(pressed);
    ++presses;
  });
  const SystemHotKey ctrl_alt_k{SystemHotKey::Control | SystemHotKey::Alt, 'K'};
  ASSERT_EQ(hk.register_hotkey(ctrl_alt_k), std::nullopt);
  EXPECT_TRUE(hk.is_registered(ctrl_alt_k));
  EXPECT_EQ(hk.register_hotkey(ctrl_alt_k), std::nullopt);  // already ours: nothing to do

  // The modifiers go down before K and up after it, so none stays pressed for later input.
  ASSERT_TRUE(wintest::send_keys({{VK_CONTROL, true}, {VK_MENU, true}, {'K', true}, {'K', false},
                                  {VK_MENU, false}, {VK_CONTROL, false}}));
  ASSERT_TRUE(wintest::pump_until([&] { return presses == 1; }));

  // Another window holds Control+Alt+J: the facility says so in words.
  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
  // Windows grants a combination once, so a different window holding it is enough for a conflict,
  // even within this process.
  ASSERT_TRUE(RegisterHotKey(other, 7, MOD_CONTROL | MOD_ALT, 'J'));
  const SystemHotKey ctrl_alt_j{SystemHotKey::Control | SystemHotKey::Alt, 'J'};
  EXPECT_EQ(hk.register_hotkey(ctrl_alt_j),
            "Die Tastenkombination wird bereits von einem anderen Programm verwendet.");
  // A refused registration must not be remembered as held.
  EXPECT_FALSE(hk.is_registered(ctrl_alt_j));
  UnregisterHotKey(other, 7);
  DestroyWindow(other);

  ASSERT_EQ(hk.unregister_hotkey(ctrl_alt_k), std::nullopt);
  EXPECT_FALSE(hk.is_registered(ctrl_alt_k));
  EXPECT_EQ(hk.unregister_hotkey(ctrl_alt_k), "Die Tastenkombination ist nicht registriert.");
  // Released for others too.
  HWND again = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
  // Asks Windows itself: this succeeds only if the combination was really given back, which
  // is_registered alone would not prove.
  EXPECT_TRUE(RegisterHotKey(again, 8, MOD_CONTROL | MOD_ALT, 'K'));
  UnregisterHotKey(again, 8);
  DestroyWindow(again);
}

}  // namespace
}  // namespace kesto
