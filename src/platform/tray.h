// The tray icon: an image with a tooltip in the desktop's tray area, a left click that the core
// turns into "show the window", and a menu of a few fixed items.
//
// On Linux this is a StatusNotifierItem on the session bus. It appears only while a tray host runs;
// without one (or without a session bus) the icon simply waits, and it appears by itself when a
// tray host starts later. The program keeps working either way, so only a broken configuration is
// an error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/app_icon.h"

namespace kesto::platform {

struct TrayMenuItem {
  std::string id;    // handed to on_menu_item when the item is chosen
  std::string text;  // shown as it is
};

struct TrayConfig {
  // The images of the icon; empty gives an icon without an image.
  std::vector<IconImage> images;
  // A themed icon name that the tray host may prefer over the images; may be empty.
  std::string icon_name;
  std::string tooltip;
  std::vector<TrayMenuItem> items;  // in menu order; ids unique and not empty
  // A click with the primary button (on release). Other buttons, double-click halves beyond the
  // clicks themselves, scrolling and hovering are not reported.
  std::function<void()> on_activate;
  // A menu item was chosen.
  std::function<void(const std::string& id)> on_menu_item;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a tray host shows the icon right now.
  virtual bool shown() const = 0;
};

// Creates the tray icon. Must be called on the main thread, which runs the GLib main loop; the
// handlers run there, one at a time, never inside create_tray itself. Only one tray per process.
// Returns the tray, or a German error text when the icon or its menu cannot be created.
std::variant<std::unique_ptr<Tray>, std::string> create_tray(TrayConfig config);

}  // namespace kesto::platform
