// The folder the program is installed into. A folder the user picks outside the profile (such as
// C:\Kesto) inherits rights that let every signed-in user change it: another user could replace
// kesto.exe or put a DLL beside it that the program would load. The installer therefore has the
// folder made the user's own before it copies anything into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kesto::platform::win32 {

// Creates the folder when it is missing; refuses one that belongs to another user; then sets its
// rights to the user, the system and the administrators alone, inherited by everything inside
// and no longer by the folder above. A German reason when the folder cannot be used.
std::optional<std::string> protect_install_folder(const std::filesystem::path& folder);

}  // namespace kesto::platform::win32
