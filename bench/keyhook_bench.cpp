// The chord hook sees every key typed on the desktop: its cost per event, and whether it
// allocates (it must not). Also the shortcut parser.
// The replaced global new/delete below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "desktop/shortcut.h"
#include "keyhook/hook_procedure.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace kesto;

class HeldKeys : public platform::KeyState {
 public:
  bool is_key_down(std::uint16_t) override { return true; }
};

// Typing text while a chord is configured: presses and releases of ordinary keys, with the
// stale-key query for one held modifier.
void BM_HookProcedure_Typing(benchmark::State& state) {
  keyhook::ChordHookShared shared;
  shared.chord = keys::Chord{keys::kFamilyControl, 'F', 'V'};
  keyhook::HookContext context;
  HeldKeys keys;
  const platform::KeyEvent events[] = {
      {160, 0x2A, false, true}, {'H', 0x23, false, true},  {'H', 0x23, false, false},
      {'A', 0x1E, false, true}, {'A', 0x1E, false, false}, {160, 0x2A, false, false},
      {'L', 0x26, false, true}, {'L', 0x26, false, false},
  };
  long fired = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& e : events) fired += keyhook::hook_procedure(context, shared, e, keys);
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * std::size(events));
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_HookProcedure_Typing);

// The chord itself: Control, F, V down (fires), V auto-repeat, all up.
void BM_HookProcedure_Chord(benchmark::State& state) {
  keyhook::ChordHookShared shared;
  shared.chord = keys::Chord{keys::kFamilyControl, 'F', 'V'};
  keyhook::HookContext context;
  HeldKeys keys;
  const platform::KeyEvent events[] = {
      {162, 0x1D, false, true},  {'F', 0x21, false, true},  {'V', 0x2F, false, true},
      {'V', 0x2F, false, true},  {'V', 0x2F, false, false}, {'F', 0x21, false, false},
      {162, 0x1D, false, false},
  };
  long fired = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& e : events) fired += keyhook::hook_procedure(context, shared, e, keys);
  }
  if (fired != static_cast<long>(state.iterations()))
    state.SkipWithError("chord did not fire once per hold");
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * std::size(events));
}
BENCHMARK(BM_HookProcedure_Chord);

class ServesAll : public platform::HotKeyParser {
 public:
  std::optional<platform::SystemHotKey> parse(std::string_view) const override {
    return platform::SystemHotKey{1, 'V'};
  }
};

void BM_ParseShortcut(benchmark::State& state) {
  static const char* const kTexts[] = {"Control+Shift+KeyV", "ControlLeft+KeyF+KeyV",
                                       "  shift + control + numpad1 ", "Control+Alt+Delete"};
  ServesAll platform;
  const char* text = kTexts[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(desktop::parse_shortcut(text, platform));
  state.SetLabel(text);
}
BENCHMARK(BM_ParseShortcut)->DenseRange(0, 3);

}  // namespace
