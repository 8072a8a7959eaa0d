// Helpers for tests that run the real host: a child process with its standard output read line by
// line, and a look at the X display's top-level windows.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kesto::testing {

using namespace std::chrono_literals;
// The machine may be busy; a sandboxed web view takes its time to start. Generous on purpose:
// these are waits for an event, not timings.
inline constexpr auto kPatience = 90s;

class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      if (!wait_exit(10s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The first line starting with `prefix` that arrives (or arrived) on stdout.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds timeout = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (size_t i = next_; i < lines_.size(); ++i) {
        if (lines_[i].rfind(prefix, 0) == 0) return lines_[i];
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) return std::nullopt;
    }
  }
  const std::vector<std::string>& lines() {
    read_some(0ms);
    return lines_;
  }

  // The exit status, or nullopt if the process still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      read_some(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  bool read_some(std::chrono::milliseconds timeout) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
      return timeout.count() > 0 ? true : false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0) std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(50)));
      return n != 0 || true;
    }
    partial_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::optional<int> status_;
};

// Top-level windows of the display with exactly this title.
class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) {
    // A window may go away while we read it (a closing program, a window manager's frame): that
    // is no failure of the test, and Xlib's default handler would end the process.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  std::vector<Window> windows(const std::string& title, bool viewable_only) {
    std::vector<Window> found;
    collect(DefaultRootWindow(display_), title, viewable_only, found);
    return found;
  }

  // Waits until the number of such windows is `count`.
  bool wait_for(const std::string& title, bool viewable_only, size_t count,
                std::chrono::milliseconds timeout = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (windows(title, viewable_only).size() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // What the close button of a window manager does: WM_DELETE_WINDOW.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::string title_of(Window w) {
    Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, w, net_name, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return title;
  }

  void collect(Window w, const std::string& title, bool viewable_only, std::vector<Window>& out) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
      if (title_of(children[i]) == title) {
        XWindowAttributes attrs;
        if (!viewable_only || (XGetWindowAttributes(display_, children[i], &attrs) &&
                               attrs.map_state == IsViewable)) {
          out.push_back(children[i]);
        }
      }
      collect(children[i], title, viewable_only, out);
    }
    if (children) XFree(children);
  }

  ::Display* display_;
};

}  // namespace kesto::testing
