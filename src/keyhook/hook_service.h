// The hook service: the thread "kesto-shortcut" that watches the desktop's keys through a key
// source and runs the chord hook on each event. It is started on first need and never stopped;
// installing no chord only makes it recognise nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "keyhook/hook_procedure.h"
#include "platform/key_source.h"
#include "platform/startup_thread.h"

namespace kesto::keyhook {

inline constexpr std::string_view kMsgServiceNoAnswer = "Tastenkürzel-Dienst antwortet nicht.";
inline constexpr std::string_view kMsgHookFailed =
    "Tastenkombination konnte nicht aktiviert werden: ";
inline constexpr std::string_view kMsgServiceNotStarted =
    "Tastenkürzel-Dienst konnte nicht gestartet werden: ";

class HookService {
 public:
  // on_chord runs on the hook thread whenever the chord is completed; it must only hand the
  // work over to the main thread.
  // `start_thread` starts the thread (the system's own way unless a test asks for another).
  HookService(std::shared_ptr<ChordHookShared> shared, platform::KeySourceFactory key_source,
              std::function<void()> on_chord,
              std::chrono::milliseconds answer_timeout = std::chrono::seconds(3),
              platform::ThreadStarter start_thread = {});

  // Starts the thread when a chord is given and it does not run yet, then replaces the chord.
  // Takes the start guard, then the shared-state lock. An error text when the thread could not
  // be started; the chord is then left as it was.
  std::optional<std::string> install_chord(const std::optional<keys::Chord>& chord);

  bool started();
  const std::shared_ptr<ChordHookShared>& shared() const { return shared_; }

 private:
  std::optional<std::string> start_thread();

  std::shared_ptr<ChordHookShared> shared_;
  platform::KeySourceFactory key_source_;
  std::function<void()> on_chord_;
  std::chrono::milliseconds answer_timeout_;
  platform::ThreadStarter start_thread_;
  std::mutex start_guard_;
  bool started_ = false;  // under start_guard_
};

}  // namespace kesto::keyhook
