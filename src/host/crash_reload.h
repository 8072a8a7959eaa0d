// Whether the page may be loaded again after its process ended unexpectedly. Every web view
// (WebKitGTK, WebView2) asks this unit, so both follow the same rule: a page whose process keeps
// dying (content it cannot render, memory pressure) must not restart itself and its requests
// every few seconds, forever.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kesto::host {

class CrashReloads {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::minutes kPeriod{5};

  explicit CrashReloads(Clock now = [] { return std::chrono::steady_clock::now(); });

  // The page's process ended unexpectedly. True: load the page again now (counted). False: three
  // reloads happened within the last five minutes; show crash_notice_html() instead.
  bool reload_after_crash();
  // The user asked to try again from the notice: earlier crashes no longer count.
  void reset() { reloads_.clear(); }

 private:
  Clock now_;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
};

// The German notice shown in the window instead of the page.
inline constexpr std::string_view kCrashNoticeTitle = "Die Ansicht ist wiederholt abgestürzt.";
inline constexpr std::string_view kCrashNoticeText =
    "Kesto hat sie in den letzten fünf Minuten dreimal neu geladen und versucht es nun nicht mehr "
    "von selbst.";
inline constexpr std::string_view kCrashRetryLabel = "Erneut versuchen";

// A self-contained page (no script, no outside resource) with the notice and a link labelled
// "Erneut versuchen" to `retry_url`. The view recognises the user's navigation to that address,
// calls reset() and loads the page again.
std::string crash_notice_html(std::string_view retry_url);

}  // namespace kesto::host
