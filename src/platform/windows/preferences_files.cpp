// The preferences save on Windows: the text goes to a temporary file that is flushed to disk and
// then moved over the old file in one step, so a crash leaves either the old or the new file.
#include <windows.h>

#include "platform/preferences_files.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform {

namespace {

std::string failure(std::string_view what, DWORD error) {
  return std::string(what) + ": " + win32::error_text(error);
}

constexpr std::string_view kWriteFailed = "Die Einstellungsdatei konnte nicht geschrieben werden";

class Win32Files final : public PreferencesFiles {
 public:
  std::optional<std::string> create_directories(const std::filesystem::path& dir) override {
    if (const DWORD error = win32::make_folders(dir))
      return failure("Der Einstellungsordner konnte nicht angelegt werden", error);
    return std::nullopt;
  }

  std::optional<std::string> write_file(const std::filesystem::path& file,
                                        std::string_view text) override {
    // Not shared while it is written; the folder's inherited rights keep it the user's own.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failure(kWriteFailed, GetLastError());
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
      if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return failure(kWriteFailed, error);
      }
      done += written;
    }
    // The move that follows must never replace the old file with a half-written one.
    if (!FlushFileBuffers(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return failure(kWriteFailed, error);
    }
    if (!CloseHandle(handle)) return failure(kWriteFailed, GetLastError());
    return std::nullopt;
  }

  std::optional<std::string> rename_file(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return failure("Die Einstellungsdatei konnte nicht ersetzt werden", GetLastError());
    return std::nullopt;
  }
};

}  // namespace

PreferencesFiles& system_preferences_files() {
  static Win32Files files;
  return files;
}

}  // namespace kesto::platform
