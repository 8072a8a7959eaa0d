/*
 * Runs the chord hook on its own thread and tells the installer whether that thread could open its
 * key source. The first chord starts the thread; once it runs, later installs only swap the chord
 * in the shared state. Starter and thread settle success, failure or timeout through one Answer.
 */
#include "keyhook/hook_service.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>

namespace kesto::keyhook {

namespace {

// The thread's one answer to the starter. The starter may give up waiting; the thread then
// finds nobody to answer and ends.
struct Answer {
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  bool abandoned = false;
  std::optional<std::string> error;
};

}  // namespace

HookService::HookService(std::shared_ptr<ChordHookShared> shared,
                         platform::KeySourceFactory key_source, std::function<void()> on_chord,
                         std::chrono::milliseconds answer_timeout,
                         platform::ThreadStarter start_thread)
    : shared_(std::move(shared)),
      key_source_(std::move(key_source)),
      on_chord_(std::move(on_chord)),
      answer_timeout_(answer_timeout),
      start_thread_(std::move(start_thread)) {
  if (!start_thread_)
    start_thread_ = [](std::function<void()> task) {
      return platform::start_detached_thread(0, std::move(task));
    };
}

bool HookService::started() {
  std::lock_guard guard(start_guard_);
  return started_;
}

std::optional<std::string> HookService::start_thread() {
  // Shared ownership, because after a timeout this function returns while the thread may still use
  // the Answer.
  auto answer = std::make_shared<Answer>();
  // Captures copies and not `this`, so the thread does not depend on the service's lifetime.
  auto run = [answer, shared = shared_, factory = key_source_, on_chord = on_chord_] {
    pthread_setname_np(pthread_self(), "kesto-shortcut");
    HookContext context;
    std::unique_ptr<platform::KeySource> source = factory ? factory() : nullptr;
    std::optional<std::string> error;
    if (!source)
      error = "keine Tastaturquelle vorhanden";
    else
      error = source->open();
    {
      std::lock_guard lock(answer->lock);
      // Both flags change under this lock, so either the starter gets an answer or the thread sees
      // that it gave up and closes the source it opened.
      if (answer->abandoned) {
        if (source && !error) source->close();
        return;
      }
      answer->answered = true;
      if (error) answer->error = std::string(kMsgHookFailed) + *error;
    }
    answer->changed.notify_all();
    if (error) return;
    source->run([&](const platform::KeyEvent& event) {
      if (hook_procedure(context, *shared, event, *source) && on_chord) on_chord();
    });
  };
  // The system's own text when it cannot make the thread.
  if (std::optional<std::string> error = start_thread_(std::move(run)))
    return std::string(kMsgServiceNotStarted) + *error;

  std::unique_lock lock(answer->lock);
  if (!answer->changed.wait_for(lock, answer_timeout_, [&] { return answer->answered; })) {
    answer->abandoned = true;
    return std::string(kMsgServiceNoAnswer);
  }
  return answer->error;
}

std::optional<std::string> HookService::install_chord(const std::optional<keys::Chord>& chord) {
  std::lock_guard guard(start_guard_);
  // A failed start leaves started_ false, so the next chord tries again; installing no chord never
  // starts a thread.
  if (chord && !started_) {
    if (std::optional<std::string> error = start_thread()) return error;
    started_ = true;
  }
  std::lock_guard lock(shared_->lock);
  // The new number makes the hook forget its held keys, even when the same chord is installed
  // again.
  ++shared_->generation;
  shared_->chord = chord;
  return std::nullopt;
}

}  // namespace kesto::keyhook
