#include "keyhook/hook_procedure.h"

namespace kesto::keyhook {

namespace {

struct Reentry {
  explicit Reentry(HookContext& c) : context(c) { context.in_use = true; }
  ~Reentry() { context.in_use = false; }
  HookContext& context;
};

}  // namespace

bool hook_procedure(HookContext& context, ChordHookShared& shared, const platform::KeyEvent& event,
                    platform::KeyState& key_state) {
  const keys::KeyCode code = keys::key_code_of_event(event.vk, event.scan, event.extended);
  if (context.in_use) return false;
  Reentry reentry(context);

  std::unique_lock lock(shared.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Someone is changing the chord or the capture: our idea of the held keys may be stale.
    context.pressed.clear();
    context.fired = false;
    context.last_generation.reset();
    return false;
  }
  if (context.last_generation != shared.generation) {
    context.pressed.clear();
    context.fired = false;
    context.last_generation = shared.generation;
  }
  if (!shared.chord) return false;
  if (shared.capture_deadline && *shared.capture_deadline > Clock::now()) return false;
  const keys::Chord& chord = *shared.chord;

  if (event.down) {
    // A key released while we could not see it (a locked screen, a grab elsewhere) must not
    // keep the chord from matching forever.
    keys::KeySet<32> stale;
    for (keys::KeyCode held : context.pressed)
      if (held < 256 && held != code && !key_state.is_key_down(held)) stale.insert(held);
    if (!stale.empty()) {
      for (keys::KeyCode k : stale) context.pressed.erase(k);
      context.fired = false;
    }
    if (!context.pressed.insert(code)) return false;  // auto-repeat (or an overfull set)
  } else {
    context.pressed.erase(code);
  }

  keys::KeySet<32> normalised;
  for (keys::KeyCode held : context.pressed) {
    keys::KeyCode family = keys::family_of(held);
    normalised.insert(family != 0 && chord.contains(family) ? family : held);
  }
  const bool match = normalised == chord;

  if (event.down) {
    if (match && !context.fired) {
      context.fired = true;
      return true;
    }
  } else if (!match) {
    context.fired = false;
  }
  return false;
}

}  // namespace kesto::keyhook
