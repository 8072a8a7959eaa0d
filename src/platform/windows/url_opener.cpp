// Opening an address in the user's browser: ShellExecuteW "open". The bridge lets only the
// sign-in site's https addresses through; this checks the scheme once more, because Windows
// would also start programs and open files for other kinds of text.
#include <windows.h>
#include <shellapi.h>

#include "platform/url_opener.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform::win32 {

namespace {

class ShellUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    if (url.rfind("https://", 0) != 0) return false;
    const std::wstring wide = widen(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  }
};

}  // namespace

std::unique_ptr<UrlOpener> create_url_opener() {
  return std::make_unique<ShellUrlOpener>();
}

}  // namespace kesto::platform::win32
