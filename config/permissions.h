// The bridge operations the documents of the main window may use. The host's own commands are
// always callable; of the platform's operations only those listed here are granted. Everything
// else — window visibility, autostart, hot keys, files, starting programs — stays with the host.
#pragma once

#include <string_view>

#include "config/app_config.h"

namespace kesto::config {

// The platform operations the bridge knows. Only some are granted.
enum class Operation {
  EventListen,
  EventUnlisten,
  EventEmit,
  EventEmitTo,
  ClipboardWriteText,
  ClipboardReadText,
  DeepLinkCurrent,
  OpenUrl,
  WindowShow,
  WindowHide,
  WindowClose,
  WindowSetFocus,
  AutostartEnable,
  HotkeyRegister,
};

bool is_granted(Operation op);

// Open-URL is granted only for https://<sign-in host>/… : scheme https, the sign-in origin's host
// and port, no user information, and a path.
bool open_url_allowed(std::string_view url, const Endpoints& endpoints);

}  // namespace kesto::config
