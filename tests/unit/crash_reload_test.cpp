// The reload rule after the page's process ended unexpectedly, on a clock the test moves.
#include "host/crash_reload.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kesto::host {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(CrashReloads, AllowsThreeReloadsInFiveMinutesOnly) {
  Time now{};
  CrashReloads reloads([&] { return now; });
  // Crash times in seconds from start, and whether each may reload.
  struct Step {
    int at;
    bool reload;
  };
  const Step steps[] = {
      {0, true},    {10, true},
      {20, true},   {30, false},  // a fourth within five minutes: the notice
      {299, false},               // the first reload still counts
      {300, true},                // five minutes after the first: that one no longer counts
      {305, false},               // 10, 20 and 300 count
      {320, true},                // 10 and 20 gone
      {900, true},  {901, true},
      {902, true},  {903, false},
  };
  for (const auto& step : steps) {
    now = Time{} + std::chrono::seconds(step.at);
    EXPECT_EQ(reloads.reload_after_crash(), step.reload) << "crash at " << step.at << " s";
  }
}

TEST(CrashReloads, TryingAgainStartsAfresh) {
  Time now{};
  CrashReloads reloads([&] { return now; });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(reloads.reload_after_crash());
  EXPECT_FALSE(reloads.reload_after_crash());
  EXPECT_FALSE(reloads.reload_after_crash()) << "refusing is no reload and frees nothing";
  reloads.reset();
  now += 1s;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(reloads.reload_after_crash());
  EXPECT_FALSE(reloads.reload_after_crash());
}

TEST(CrashReloads, NoticeIsGermanWithARetryLinkAndNoScript) {
  const std::string html = crash_notice_html("kesto-app://app/index.html?a=1&b=\"x\"");
  EXPECT_NE(html.find("Die Ansicht ist wiederholt abgestürzt."), std::string::npos);
  EXPECT_NE(html.find(">Erneut versuchen</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"kesto-app://app/index.html?a=1&amp;b=&quot;x&quot;\""),
            std::string::npos)
      << "the address is escaped inside the attribute";
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("lang=\"de\""), std::string::npos);
}

}  // namespace
}  // namespace kesto::host
