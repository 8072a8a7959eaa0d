// The tray icon in the Windows notification area (Shell_NotifyIconW, NOTIFYICON_VERSION_4). Its
// messages go to a hidden top-level window of the main thread: only top-level windows hear the
// "TaskbarCreated" broadcast, after which the icon is added again (Explorer restarted).
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <vector>

#include "platform/tray.h"
#include "platform/windows/icon.h"
#include "platform/windows/win32_util.h"
#include "platform/windows/windows_platform.h"

namespace kesto::platform {

namespace {

constexpr UINT kTrayMessage = WM_APP + 0x40;
constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 1;

class NotifyIconTray final : public Tray {
 public:
  explicit NotifyIconTray(TrayConfig config)
      : config_(std::move(config)),
        taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")),
        window_([this](UINT message, WPARAM w, LPARAM l) { return on_message(message, w, l); },
                L"kesto tray", true) {}

  ~NotifyIconTray() override {
    if (added_) {
      NOTIFYICONDATAW data = base_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (menu_) DestroyMenu(menu_);
    if (icon_) DestroyIcon(icon_);
  }

  // The window and the menu; the icon itself may still wait for a taskbar.
  std::optional<std::string> create() {
    if (!window_.handle())
      return "Das Infobereichssymbol konnte nicht angelegt werden: " +
             win32::error_text(GetLastError());
    menu_ = CreatePopupMenu();
    if (!menu_)
      return "Das Menü des Infobereichssymbols konnte nicht angelegt werden: " +
             win32::error_text(GetLastError());
    UINT command = kFirstCommand;
    for (const TrayMenuItem& item : config_.items) {
      const std::wstring text = win32::widen(item.text);
      if (!AppendMenuW(menu_, MF_STRING, command++, text.c_str()))
        return "Das Menü des Infobereichssymbols konnte nicht angelegt werden: " +
               win32::error_text(GetLastError());
    }
    refresh_icon(GetDpiForWindow(window_.handle()));
    add();
    return std::nullopt;
  }

  bool shown() const override { return added_; }

  // The icon's edge in pixels (for tests that play a scale change).
  int icon_size() const { return icon_size_; }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.handle();
    data.uID = kIconId;
    return data;
  }

  // Makes the icon for this scale; the one it replaces, which the caller destroys once the
  // notification area holds the new one.
  std::optional<HICON> refresh_icon(UINT dpi) {
    if (dpi == 0) dpi = GetDpiForSystem();
    const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    if (size <= 0 || (size == icon_size_ && icon_)) return std::nullopt;
    HICON icon = win32::icon_from_images(config_.images, size);
    if (!icon) return std::nullopt;
    HICON old = icon_;
    icon_ = icon;
    icon_size_ = size;
    return old;
  }

  void update_icon(UINT dpi) {
    std::optional<HICON> old = refresh_icon(dpi);
    if (!old) return;
    if (added_) {
      NOTIFYICONDATAW data = base_data();
      data.uFlags = NIF_ICON;
      data.hIcon = icon_;
      Shell_NotifyIconW(NIM_MODIFY, &data);
    }
    if (*old) DestroyIcon(*old);
  }

  void add() {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon_;
    const std::wstring tip = win32::widen(config_.tooltip);
    wcsncpy(data.szTip, tip.c_str(), ARRAYSIZE(data.szTip) - 1);
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (added_) {
      data.uVersion = NOTIFYICON_VERSION_4;
      Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
  }

  std::optional<LRESULT> on_message(UINT message, WPARAM w, LPARAM l) {
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      if (std::optional<HICON> old = refresh_icon(GetDpiForWindow(window_.handle())); old && *old)
        DestroyIcon(*old);
      add();
      return 0;
    }
    // The notification area's icons follow the scale of the screen: a new icon of the new size.
    if (message == WM_DPICHANGED) {
      update_icon(HIWORD(w));
      return 0;
    }
    if (message == WM_DISPLAYCHANGE || message == WM_SETTINGCHANGE) {
      update_icon(GetDpiForWindow(window_.handle()));
      return std::nullopt;
    }
    if (message != kTrayMessage) return std::nullopt;
    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
      case NIN_KEYSELECT:  // the icon chosen with the keyboard (Space or Enter)
        if (config_.on_activate) config_.on_activate();
        break;
      case WM_CONTEXTMENU:
        show_menu(static_cast<short>(LOWORD(w)), static_cast<short>(HIWORD(w)));
        break;
      default:
        break;
    }
    return 0;
  }

  void show_menu(int x, int y) {
    // The menu closes when the user clicks elsewhere only while our window is in front.
    SetForegroundWindow(window_.handle());
    const UINT command =
        static_cast<UINT>(TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                         x, y, 0, window_.handle(), nullptr));
    PostMessageW(window_.handle(), WM_NULL, 0, 0);
    if (command >= kFirstCommand && command < kFirstCommand + config_.items.size() &&
        config_.on_menu_item)
      config_.on_menu_item(config_.items[command - kFirstCommand].id);
  }

  TrayConfig config_;
  UINT taskbar_created_;
  win32::MessageWindow window_;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  int icon_size_ = 0;
  bool added_ = false;
};

}  // namespace

namespace win32 {

int tray_icon_size(const Tray& tray) {
  const auto* icon = dynamic_cast<const NotifyIconTray*>(&tray);
  return icon ? icon->icon_size() : 0;
}

}  // namespace win32

std::variant<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
  auto tray = std::make_unique<NotifyIconTray>(std::move(config));
  if (std::optional<std::string> error = tray->create()) return *error;
  return tray;
}

}  // namespace kesto::platform
