// The callback scheme's registration for the current user (HKCU\Software\Classes\<scheme>): the
// browser hands a sign-in callback to this program as its only argument. The program itself never
// registers it; the installer and the tests do.
#pragma once

#include <optional>
#include <string>

namespace kesto::platform::win32 {

// Registers `scheme` as a URL protocol opened by `program` (a full path) with the URL as the one
// argument: shell\open\command = "<program>" "%1". A German error text on failure.
std::optional<std::string> register_url_scheme(const std::string& scheme,
                                               const std::wstring& program);
// Removes the registration; nothing to remove is no error.
std::optional<std::string> unregister_url_scheme(const std::string& scheme);

}  // namespace kesto::platform::win32
