// The chord hook on its "kesto-shortcut" thread, fed by the real low-level keyboard hook: keys
// injected with SendInput reach the unchanged hook procedure.
#include <windows.h>

#include <atomic>

#include <gtest/gtest.h>

#include "keyhook/hook_service.h"
#include "platform/key_source.h"
#include "win_test_support.h"

namespace kesto {
namespace {

using wintest::Key;

TEST(LowLevelKeySource, ChordThroughTheRealHook) {
  std::atomic<int> fired{0};
  auto shared = std::make_shared<keyhook::ChordHookShared>();
  keyhook::HookService service(
      shared, [] { return platform::make_desktop_key_source(); }, [&] { ++fired; });
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kFamilyControl, 'F', 'V'}),
            std::nullopt);

  // Right Control is an extended key: the family matches it.
  ASSERT_TRUE(wintest::send_keys(
      {{VK_RCONTROL, true, true}, {'F', true}, {'V', true}, {'V', true}, {'V', true}}));
  ASSERT_TRUE(wintest::pump_until([&] { return fired == 1; }));
  ASSERT_TRUE(wintest::send_keys({{'V', false}, {'V', true}}));  // a new hold
  ASSERT_TRUE(wintest::pump_until([&] { return fired == 2; }));
  ASSERT_TRUE(wintest::send_keys({{'V', false}, {'F', false}, {VK_RCONTROL, false, true}}));

  // The side-specific chord: left Control only. The wrong side first, then the right one; the
  // count proves the wrong side fired nothing.
  ASSERT_EQ(service.install_chord(keys::Chord{keys::kControlLeft, 'V'}), std::nullopt);
  ASSERT_TRUE(wintest::send_keys({{VK_RCONTROL, true, true}, {'V', true}, {'V', false},
                                  {VK_RCONTROL, false, true}}));
  ASSERT_TRUE(wintest::send_keys(
      {{VK_LCONTROL, true}, {'V', true}, {'V', false}, {VK_LCONTROL, false}}));
  ASSERT_TRUE(wintest::pump_until([&] { return fired >= 3; }));
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace kesto
