// The CLIPBOARD selection (what Ctrl+V pastes), held by this process while it runs. It is not
// offered for storing beyond the process: copied values may be confidential.
#include <gtk/gtk.h>

#include "platform/linux/linux_platform.h"

namespace kesto::platform {

namespace {

class GtkClipboardWriter final : public Clipboard {
 public:
  bool write_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return true;
  }
};

}  // namespace

std::unique_ptr<Clipboard> create_gtk_clipboard() {
  return std::make_unique<GtkClipboardWriter>();
}

}  // namespace kesto::platform
