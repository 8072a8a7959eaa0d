// The chord hook: sees every key event of the desktop, keeps track of the held keys and reports
// when the configured chord is complete. It never blocks a key and never waits for a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "keys/key_codes.h"
#include "platform/key_source.h"

namespace kesto::keyhook {

using Clock = std::chrono::steady_clock;

// Shared between the hook thread and the main thread; guarded by `lock`.
struct ChordHookShared {
  std::mutex lock;
  std::optional<keys::Chord> chord;                   // the chord to recognise
  std::optional<Clock::time_point> capture_deadline;  // while in the future: recognise nothing
  std::uint64_t generation = 0;                       // bumped at every change of the two above
};

// Lives on the hook thread only.
struct HookContext {
  keys::KeySet<32> pressed;
  bool fired = false;
  std::optional<std::uint64_t> last_generation;
  bool in_use = false;  // guards against re-entry
};

// Handles one key event. Returns true when the chord has just been completed and the shortcut's
// action must run (the caller posts it to the main thread).
bool hook_procedure(HookContext& context, ChordHookShared& shared, const platform::KeyEvent& event,
                    platform::KeyState& key_state);

}  // namespace kesto::keyhook
