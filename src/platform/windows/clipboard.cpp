// The clipboard on Windows. A copied value is often a secret: besides the text itself it carries
// the formats that keep it out of the clipboard history, the cloud clipboard and clipboard
// monitors that honour them.
#include <windows.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform::win32 {

namespace {

HGLOBAL global_copy(const void* data, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return nullptr;
  }
  std::memcpy(target, data, size);
  GlobalUnlock(memory);
  return memory;
}

// Hands the memory to the clipboard, which then owns it; frees it when the clipboard refuses.
bool put(UINT format, HGLOBAL memory) {
  if (!memory) return false;
  if (SetClipboardData(format, memory)) return true;
  GlobalFree(memory);
  return false;
}

class Win32Clipboard final : public Clipboard {
 public:
  bool write_text(const std::string& text) override {
    const std::wstring wide = widen(text);
    // The clipboard may be held by another program for a moment.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(nullptr)); ++attempt) Sleep(20);
    if (!opened) return false;
    bool ok = EmptyClipboard() != FALSE;
    ok = ok && put(CF_UNICODETEXT, global_copy(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)));
    if (ok) {
      const DWORD zero = 0;
      const UINT exclude = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
      const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
      const UINT cloud = RegisterClipboardFormatW(L"CanUploadToCloudClipboard");
      // Without these the secret would outlive the clipboard: refuse rather than leak.
      ok = exclude && history && cloud && put(exclude, global_copy(&zero, sizeof(zero))) &&
           put(history, global_copy(&zero, sizeof(zero))) &&
           put(cloud, global_copy(&zero, sizeof(zero)));
      if (!ok) EmptyClipboard();
    }
    CloseClipboard();
    return ok;
  }
};

}  // namespace

std::unique_ptr<Clipboard> create_clipboard() {
  return std::make_unique<Win32Clipboard>();
}

}  // namespace kesto::platform::win32
