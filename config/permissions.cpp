/*
 * Decides what the page may ask of the platform, in two steps: is_granted judges the kind of
 * operation, and open_url_allowed judges the address.
 */
#include "config/permissions.h"

#include "config/url.h"

namespace kesto::config {

bool is_granted(Operation op) {
  switch (op) {
    case Operation::EventListen:
    case Operation::EventUnlisten:
    case Operation::EventEmit:
    case Operation::EventEmitTo:
    case Operation::ClipboardWriteText:
    case Operation::DeepLinkCurrent:
    case Operation::OpenUrl:  // further limited by open_url_allowed
      return true;
    case Operation::ClipboardReadText:
    case Operation::WindowShow:
    case Operation::WindowHide:
    case Operation::WindowClose:
    case Operation::WindowSetFocus:
    case Operation::AutostartEnable:
    case Operation::HotkeyRegister:
      return false;
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

bool open_url_allowed(std::string_view url, const Endpoints& endpoints) {
  auto target = parse_url(url);
  auto signin = parse_url(endpoints.signin_origin);
  // A sign-in origin that does not parse refuses every address.
  if (!target || !signin) return false;
  return target->scheme == "https" && target->has_authority && !target->has_userinfo &&
         !target->host.empty() && target->host == signin->host &&
         effective_port(*target) == effective_port(*signin) &&
         target->path_and_rest.starts_with('/');
}

}  // namespace kesto::config
