#include "platform/windows/main_window.h"

#include <algorithm>
#include <mutex>

#include "platform/app_icon.h"
#include "platform/windows/icon.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform::win32 {

namespace {

constexpr wchar_t kClassName[] = L"KestoMainWindow";

class Win32MainWindow final : public MainWindow {
 public:
  Win32MainWindow(EventLoop& loop, const config::WindowConfig& config) : loop_(loop) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &Win32MainWindow::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      // The page's own dark background (#111113) until the web view paints: no white flash.
      wc.hbrBackground = CreateSolidBrush(RGB(0x11, 0x11, 0x13));
      wc.lpszClassName = kClassName;
      RegisterClassExW(&wc);
    });
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!config.decorations) style = WS_POPUP | WS_MINIMIZEBOX;
    style_ = style;
    const std::wstring title = widen(config.title);
    hwnd_ = CreateWindowExW(0, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return;
    focus_on_show_ = config.focus_on_show;
    set_inner_size(config.width, config.height);
    set_icons();
  }

  ~Win32MainWindow() override {
    content_.reset();
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    for (HICON icon : {big_icon_, small_icon_})
      if (icon) DestroyIcon(icon);
  }

  HWND handle() const { return hwnd_; }
  void set_content(std::unique_ptr<WindowContent> content) {
    content_ = std::move(content);
    resize_content();
  }

  bool show() override {
    if (!hwnd_) return false;
    ShowWindow(hwnd_, focus_on_show_ ? SW_SHOW : SW_SHOWNA);
    return true;
  }
  bool restore() override {
    if (!hwnd_) return false;
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return true;
  }
  bool focus(const std::string&) override {
    if (!hwnd_) return false;
    // Windows grants the foreground only to the process that had the last input (a hot-key
    // press, a tray click) or that was allowed by the one that had it (a second start). A chord
    // seen by the low-level hook is none of these: the keys went to the program in front. That
    // program's thread then shares its input state with ours for a moment (AttachThreadInput),
    // which makes our window's activation its own; the user asked for exactly this window.
    if (!SetForegroundWindow(hwnd_) && GetForegroundWindow() != hwnd_) {
      HWND front = GetForegroundWindow();
      const DWORD front_thread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
      const DWORD own_thread = GetCurrentThreadId();
      if (front_thread && front_thread != own_thread &&
          AttachThreadInput(own_thread, front_thread, TRUE)) {
        SetForegroundWindow(hwnd_);
        SetActiveWindow(hwnd_);
        AttachThreadInput(own_thread, front_thread, FALSE);
      }
    }
    BringWindowToTop(hwnd_);
    SetFocus(hwnd_);
    return true;
  }
  bool hide() override { return hwnd_ && (ShowWindow(hwnd_, SW_HIDE), true); }

  bool is_visible() const override { return hwnd_ && IsWindowVisible(hwnd_); }
  bool is_minimised() const override { return hwnd_ && IsIconic(hwnd_); }
  bool is_focused() const override { return hwnd_ && GetForegroundWindow() == hwnd_; }

  void on_close_request(std::function<bool()> handler) override {
    on_close_ = std::move(handler);
  }

  void send_event(std::string_view event, const nlohmann::json& payload) override {
    if (content_) content_->send_event(event, payload);
  }

 private:
  void set_inner_size(int width, int height) {
    // Logical pixels: scale by the window's monitor, then add the frame for that monitor.
    const UINT dpi = GetDpiForWindow(hwnd_) ? GetDpiForWindow(hwnd_) : USER_DEFAULT_SCREEN_DPI;
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&rect, style_, FALSE, 0, dpi);
    // Never larger than the monitor's work area (the screen without the taskbar), and placed
    // inside it: on a small or strongly scaled screen the title bar must stay reachable.
    RECT window{};
    GetWindowRect(hwnd_, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    int x = window.left, y = window.top;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      w = std::min<int>(w, work.right - work.left);
      h = std::min<int>(h, work.bottom - work.top);
      x = std::clamp<int>(x, work.left, work.right - w);
      y = std::clamp<int>(y, work.top, work.bottom - h);
    }
    SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void set_icons() {
    big_icon_ = icon_from_images(app_icon_images(), GetSystemMetrics(SM_CXICON));
    small_icon_ = icon_from_images(app_icon_images(), GetSystemMetrics(SM_CXSMICON));
    if (big_icon_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
    if (small_icon_)
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  }

  void resize_content() {
    if (!content_ || !hwnd_) return;
    RECT rect;
    GetClientRect(hwnd_, &rect);
    content_->resize(rect.right - rect.left, rect.bottom - rect.top);
  }

  LRESULT handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_CLOSE:
        if (!on_close_ || on_close_()) {
          // Closing ends the program with status 0.
          loop_.quit(0);
          ShowWindow(hwnd_, SW_HIDE);
        }
        return 0;
      case WM_SIZE:
        // A minimised window's page is as hidden as one in the tray (document.hidden); a
        // restored or maximised one shows again.
        if (content_ && w == SIZE_MINIMIZED) content_->visible(false);
        if (content_ && (w == SIZE_RESTORED || w == SIZE_MAXIMIZED))
          content_->visible(IsWindowVisible(hwnd_) != FALSE);
        resize_content();
        return 0;
      case WM_SHOWWINDOW:
        // Sent before the change: the new state is in `w`.
        if (content_) content_->visible(w != FALSE && !IsIconic(hwnd_));
        return DefWindowProcW(hwnd_, message, w, l);
      case WM_MOVE:
        if (content_) content_->moved();
        return 0;
      case WM_SETFOCUS:
        if (content_) content_->focus();
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      default:
        return DefWindowProcW(hwnd_, message, w, l);
    }
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      auto* self = static_cast<Win32MainWindow*>(create->lpCreateParams);
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, w, l);
    return self->handle(message, w, l);
  }

  EventLoop& loop_;
  HWND hwnd_ = nullptr;
  DWORD style_ = WS_OVERLAPPEDWINDOW;
  bool focus_on_show_ = true;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::function<bool()> on_close_;
  std::unique_ptr<WindowContent> content_;
};

}  // namespace

std::unique_ptr<MainWindow> create_main_window(EventLoop& loop, const config::WindowConfig& config,
                                               WebViewSetup setup,
                                               const WindowContentFactory& content) {
  auto window = std::make_unique<Win32MainWindow>(loop, config);
  if (!window->handle()) return nullptr;
  if (content) window->set_content(content(window->handle(), loop, std::move(setup)));
  return window;
}

}  // namespace kesto::platform::win32
