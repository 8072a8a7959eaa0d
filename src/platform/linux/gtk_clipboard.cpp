// The CLIPBOARD selection (what Ctrl+V pastes), held by this process while it runs. Copied values
// may be confidential, so they are offered as text only: not for storing beyond the process
// (no SAVE_TARGETS, which clipboard managers use to keep a copy), and marked for clipboard
// managers that keep a history as a secret they should leave out of it.
#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/linux_platform.h"

namespace kesto::platform {

namespace {

// The hint that clipboard histories (Klipper, and others that follow it) read to skip an entry.
constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";
constexpr guint kTextInfo = 0;
constexpr guint kHintInfo = 1;

class GtkClipboardWriter final : public Clipboard {
 public:
  bool write_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextInfo);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHint), 0, kHintInfo);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // The text lives until the clipboard is taken over by someone else (clear_text frees it).
    auto* owned = new std::string(text);
    gboolean set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                               get_text, clear_text, owned);
    gtk_target_table_free(targets, count);
    if (!set) delete owned;
    return set;
  }

 private:
  static void get_text(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto* text = static_cast<const std::string*>(owner);
    if (info == kHintInfo) {
      static constexpr char kSecret[] = "secret";
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(kSecret), std::strlen(kSecret));
      return;
    }
    gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
  }

  static void clear_text(GtkClipboard*, gpointer owner) { delete static_cast<std::string*>(owner); }
};

}  // namespace

std::unique_ptr<Clipboard> create_gtk_clipboard() {
  return std::make_unique<GtkClipboardWriter>();
}

}  // namespace kesto::platform
