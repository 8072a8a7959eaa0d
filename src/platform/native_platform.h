// The name of the platform this program was built for, as the documents know it.
#pragma once

#include <string_view>

namespace kesto::platform {

// "windows" or "linux".
std::string_view native_platform_name();

}  // namespace kesto::platform
