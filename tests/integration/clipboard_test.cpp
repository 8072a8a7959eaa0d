// The clipboard as another X client sees it: the copied text in the usual text forms, marked as a
// secret for clipboard histories, and never offered for storing by a clipboard manager.
#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool, …) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace {

// What another client gets when it asks the CLIPBOARD's owner for `target`: the bytes, the atom
// names for a list of atoms, nullopt when the owner refuses.
std::optional<std::string> ask_owner(Display* display, Window window, const char* target) {
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom property = XInternAtom(display, "KESTO_TEST_SELECTION", False);
  XConvertSelection(display, clipboard, XInternAtom(display, target, False), property, window,
                    CurrentTime);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 65536, True, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    std::string out;
    if (type == XA_ATOM) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        char* name = XGetAtomName(display, atoms[i]);
        out += std::string(name) + "\n";
        XFree(name);
      }
    } else if (data) {
      out.assign(reinterpret_cast<char*>(data), items * (format / 8));
    }
    if (data) XFree(data);
    return out;
  }
  return std::nullopt;
}

TEST(Clipboard, OffersTheTextAsASecretAndNeverForStoring) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs scripts/lib/desktop-session";
  auto clipboard = kesto::platform::create_gtk_clipboard();
  ASSERT_TRUE(clipboard->write_text("erstes"));
  const std::string secret = "geheim-äöü-🔑";
  ASSERT_TRUE(clipboard->write_text(secret));  // replaces the first

  // Another client, on a thread of its own while this one serves the clipboard.
  std::vector<std::optional<std::string>> answers;
  std::atomic<bool> done = false;
  std::thread other([&] {
    Display* display = XOpenDisplay(nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    for (const char* target :
         {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "x-kde-passwordManagerHint"}) {
      answers.push_back(ask_owner(display, window, target));
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
  other.join();

  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0]);
  const std::string& targets = *answers[0];
  EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-kde-passwordManagerHint\n"), std::string::npos) << targets;
  // What a clipboard manager looks for before it takes a copy to keep after we quit.
  EXPECT_EQ(targets.find("SAVE_TARGETS"), std::string::npos) << targets;
  EXPECT_EQ(answers[1], secret);
  EXPECT_EQ(answers[2], secret);
  EXPECT_EQ(answers[3], "secret");
}

}  // namespace
