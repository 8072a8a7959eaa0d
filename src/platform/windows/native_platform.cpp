/*
 * Names the platform by a string literal, so the returned view never dangles.
 */
#include "platform/native_platform.h"

namespace kesto::platform {

std::string_view native_platform_name() {
  return "windows";
}

}  // namespace kesto::platform
