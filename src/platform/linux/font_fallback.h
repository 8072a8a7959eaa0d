#pragma once

#include <string>

namespace kesto::platform {

// An author style sheet for the page that names its font families without the ones WebKitGTK
// would look for in vain (empty when the page's own list needs no help).
std::string font_list_without_missing_families();

}  // namespace kesto::platform
