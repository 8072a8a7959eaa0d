/*
 * Limits how often a crashed page is reloaded and builds the notice page with its retry link.
 * Granted reloads are queued by time, oldest first, and the queue's length decides the next
 * request.
 */
#include "host/crash_reload.h"

#include <utility>

namespace kesto::host {

CrashReloads::CrashReloads(Clock now) : now_(std::move(now)) {}

bool CrashReloads::reload_after_crash() {
  // The oldest entry is at the front, so dropping can stop at the first one younger than kPeriod.
  const auto now = now_();
  while (!reloads_.empty() && now - reloads_.front() >= kPeriod) reloads_.pop_front();
  // A refusal is not recorded, so further crashes do not delay the moment the oldest entry
  // expires.
  if (static_cast<int>(reloads_.size()) >= kMaxReloads) return false;
  reloads_.push_back(now);
  return true;
}

namespace {

// Quotes are escaped too, because the retry address lands inside a quoted attribute. Working on
// single input characters keeps the ampersands written here from being escaped again.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string crash_notice_html(std::string_view retry_url) {
  std::string html =
      "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Kesto</title>"
      "<style>body{font-family:sans-serif;margin:0;display:flex;align-items:center;"
      "justify-content:center;height:100vh;background:#f6f6f4;color:#1d1d1b}"
      "main{max-width:28rem;padding:2rem;text-align:center}h1{font-size:1.25rem}"
      "a{display:inline-block;margin-top:1rem;padding:.6rem 1.2rem;border-radius:.4rem;"
      "background:#1d1d1b;color:#fff;text-decoration:none}</style></head><body><main "
      "role=\"alert\">"
      "<h1>";
  html += escape_html(kCrashNoticeTitle);
  html += "</h1><p>";
  html += escape_html(kCrashNoticeText);
  html += "</p><a href=\"";
  html += escape_html(retry_url);
  html += "\">";
  html += escape_html(kCrashRetryLabel);
  html += "</a></main></body></html>";
  return html;
}

}  // namespace kesto::host
