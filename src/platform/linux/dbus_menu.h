// A flat menu of plain text items, exported as com.canonical.dbusmenu: the form in which a
// StatusNotifierItem hands its menu to the tray host, which draws it and reports the choice.
// On the bus the root is id 0 and the items are 1..n in menu order.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesto::platform {

class DbusMenu {
 public:
  // on_clicked receives the index of the chosen item. It is called from the D-Bus dispatch on the
  // thread that exported the menu, after the host's call has been answered.
  DbusMenu(std::vector<std::string> labels, std::function<void(std::size_t)> on_clicked);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the menu at `path` on `bus` until destruction; false when that fails.
  bool export_on(GDBusConnection* bus, const char* path);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kesto::platform
