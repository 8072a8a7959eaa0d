#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "keyhook/hook_procedure.h"

namespace kesto::keyhook {
namespace {

using namespace keys;
using platform::KeyEvent;

// Physical keys as the key source reports them (virtual key, scan code, extended flag).
struct Key {
  std::uint16_t vk, scan;
  bool ext;
};
constexpr Key kCtrlL{162, 0x1D, false}, kCtrlR{163, 0x1D, true}, kKeyF{'F', 0x21, false},
    kKeyV{'V', 0x2F, false}, kKeyX{'X', 0x2D, false}, kKeypad1NumLockOff{35, 0x4F, false},
    kEnd{35, 0x4F, true}, kEnter{13, 0x1C, false}, kPadEnter{13, 0x1C, true};

class Keyboard : public platform::KeyState {
 public:
  bool is_key_down(std::uint16_t vk) override {
    ++queries;
    return held.count(vk) > 0;
  }
  std::set<std::uint16_t> held;
  int queries = 0;
};

class HookProcedure : public ::testing::Test {
 protected:
  void configure(std::optional<Chord> chord) {
    std::lock_guard l(shared.lock);
    shared.chord = chord;
    ++shared.generation;
  }
  // Returns how many times the chord fired.
  int down(const Key& k) {
    keyboard.held.insert(k.vk);
    return hook_procedure(context, shared, KeyEvent{k.vk, k.scan, k.ext, true}, keyboard) ? 1 : 0;
  }
  int up(const Key& k) {
    keyboard.held.erase(k.vk);
    return hook_procedure(context, shared, KeyEvent{k.vk, k.scan, k.ext, false}, keyboard) ? 1 : 0;
  }
  int press(std::initializer_list<Key> keys) {
    int fired = 0;
    for (const Key& k : keys) fired += down(k);
    return fired;
  }
  void release_all(std::initializer_list<Key> keys) {
    for (const Key& k : keys) up(k);
  }

  ChordHookShared shared;
  HookContext context;
  Keyboard keyboard;
};

TEST_F(HookProcedure, ChordFiresOncePerHold) {
  configure(Chord{kFamilyControl, 'F', 'V'});
  EXPECT_EQ(press({kCtrlL, kKeyF}), 0);
  EXPECT_EQ(down(kKeyV), 1);
  EXPECT_EQ(down(kKeyV) + down(kCtrlL) + down(kKeyF), 0) << "auto-repeat fires again";
  // A fourth key breaks the chord; releasing it restores the chord but is no new hold.
  EXPECT_EQ(down(kKeyX), 0);
  EXPECT_EQ(up(kKeyX), 0);
  EXPECT_EQ(down(kKeyV), 0);
  // Releasing V breaks the chord; pressing it again is a new hold.
  EXPECT_EQ(up(kKeyV), 0);
  EXPECT_EQ(down(kKeyV), 1);
  release_all({kKeyV, kKeyF, kCtrlL});
  // The order of the keys does not matter.
  EXPECT_EQ(press({kKeyV, kKeyF, kCtrlL}), 1);
}

TEST_F(HookProcedure, SideSpecificAndFamilyModifiers) {
  struct Case {
    Chord chord;
    std::vector<Key> keys;
    int fired;
  };
  const Case cases[] = {
      {Chord{kControlLeft, 'V'}, {kCtrlR, kKeyV}, 0},
      {Chord{kControlLeft, 'V'}, {kCtrlL, kKeyV}, 1},
      {Chord{kControlLeft, 'V'}, {kCtrlL, kCtrlR, kKeyV}, 0},
      {Chord{kFamilyControl, 'V'}, {kCtrlR, kKeyV}, 1},
      {Chord{kFamilyControl, 'V'}, {kCtrlL, kKeyV}, 1},
      {Chord{kFamilyControl, 'V'}, {kCtrlL, kCtrlR, kKeyV}, 1},
      {Chord{kFamilyControl, 'V'}, {kKeyV}, 0},
  };
  for (const Case& c : cases) {
    context = HookContext{};
    keyboard.held.clear();
    configure(c.chord);
    int fired = 0;
    for (const Key& k : c.keys) fired += down(k);
    EXPECT_EQ(fired, c.fired) << "case " << (&c - cases);
  }
}

TEST_F(HookProcedure, KeypadKeysByPosition) {
  EXPECT_EQ(key_code_of_event(kKeypad1NumLockOff.vk, kKeypad1NumLockOff.scan, false), 0x14F);
  EXPECT_EQ(key_code_of_event(0x61, 0x4F, false), 0x14F);  // NumLock on
  EXPECT_EQ(key_code_of_event(kEnd.vk, kEnd.scan, true), 35);
  EXPECT_EQ(key_code_of_event(13, 0x1C, true), kKeypadEnter);
  EXPECT_EQ(key_code_of_event(109, 0x4A, false), 109);  // keypad minus keeps its virtual key
  EXPECT_EQ(key_code_of_event(0x10, 0x36, false), kShiftRight);
  EXPECT_EQ(key_code_of_event(0x10, 0x2A, false), kShiftLeft);
  EXPECT_EQ(key_code_of_event(0x11, 0x1D, true), kControlRight);
  EXPECT_EQ(key_code_of_event(0x12, 0x38, false), kAltLeft);

  configure(Chord{kFamilyControl, 0x14F});
  EXPECT_EQ(press({kCtrlL, kEnd}), 0) << "the End key is not keypad 1";
  up(kEnd);
  EXPECT_EQ(down(kKeypad1NumLockOff), 1);

  context = HookContext{};
  configure(Chord{kKeypadEnter});
  release_all({kCtrlL, kKeypad1NumLockOff});
  EXPECT_EQ(down(kEnter), 0);
  up(kEnter);
  EXPECT_EQ(down(kPadEnter), 1);
}

TEST_F(HookProcedure, KeyWhoseReleaseWasMissedIsDropped) {
  configure(Chord{kFamilyControl, 'F', 'V'});
  down(kKeyX);
  keyboard.held.erase(kKeyX.vk);  // released while we could not see it
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 1);

  // An extra key added to a held chord and released unseen is dropped at the next key down.
  down(kKeyX);
  keyboard.held.erase(kKeyX.vk);
  up(kKeyV);
  keyboard.queries = 0;
  EXPECT_EQ(down(kKeyV), 1);
  EXPECT_LE(keyboard.queries, 3) << "at most one key-state query per other held key";
}

TEST_F(HookProcedure, ChangedChordStartsFromNothing) {
  configure(Chord{kFamilyControl, 'F', 'V'});
  press({kCtrlL, kKeyF});
  configure(Chord{kFamilyControl, 'F', 'V'});  // e.g. saved again
  EXPECT_EQ(down(kKeyV), 0) << "keys from before the change still counted";
  // Held keys come back with their auto-repeat; the chord then works again.
  up(kKeyV);
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 1);
}

TEST_F(HookProcedure, BusyLockPassesTheKeyAndForgetsTheHold) {
  configure(Chord{kFamilyControl, 'F', 'V'});
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 1);
  std::promise<void> locked, done;
  std::thread holder([&] {
    std::lock_guard l(shared.lock);
    locked.set_value();
    done.get_future().wait();
  });
  locked.get_future().wait();
  EXPECT_EQ(down(kKeyV), 0);
  EXPECT_FALSE(context.last_generation.has_value());
  done.set_value();
  holder.join();
  EXPECT_TRUE(context.pressed.empty());
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 1);
}

TEST_F(HookProcedure, NoChordOrCaptureRecognisesNothing) {
  configure(std::nullopt);
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 0);
  EXPECT_TRUE(context.pressed.empty());
  context = HookContext{};
  configure(Chord{kFamilyControl, 'F', 'V'});
  {
    std::lock_guard l(shared.lock);
    shared.capture_deadline = Clock::now() + std::chrono::hours(1);
    ++shared.generation;
  }
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 0);
  {
    std::lock_guard l(shared.lock);
    shared.capture_deadline = Clock::now() - std::chrono::seconds(1);  // ran out
  }
  release_all({kKeyV, kKeyF, kCtrlL});  // the hook tracked nothing during the capture
  EXPECT_EQ(press({kCtrlL, kKeyF, kKeyV}), 1);
}

}  // namespace
}  // namespace kesto::keyhook
