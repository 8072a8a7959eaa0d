// The tray icon in the Windows notification area (Shell_NotifyIconW, NOTIFYICON_VERSION_4). Its
// messages go to a hidden top-level window of the main thread: only top-level windows hear the
// "TaskbarCreated" broadcast, after which the icon is added again (Explorer restarted).
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "platform/tray.h"
#include "platform/windows/icon.h"
#include "platform/windows/win32_util.h"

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
    icon_ = win32::icon_from_images(config_.images, GetSystemMetrics(SM_CXSMICON));
    add();
    return std::nullopt;
  }

  bool shown() const override { return added_; }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.handle();
    data.uID = kIconId;
    return data;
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
      add();
      return 0;
    }
    if (message != kTrayMessage) return std::nullopt;
    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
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
  bool added_ = false;
};

}  // namespace

std::variant<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config) {
  auto tray = std::make_unique<NotifyIconTray>(std::move(config));
  if (std::optional<std::string> error = tray->create()) return *error;
  return tray;
}

}  // namespace kesto::platform
