// Reading the bodies of entry and folder changes: types, limits and the German messages for
// anything the server refuses.
#pragma once
#include "app.h"

namespace kds {

struct EntryRow {
  std::string id;
  std::optional<int64_t> owner_id;
  OptText group_id, folder_id;
  std::string type, title, notes;
  OptText icon, icon_background, color;
  std::string username, url, password, text;
  bool secret = false;
  json pairs = json::array();
  int64_t updated_at = 0;
  int64_t version = 1;
};

ApiError bad_value(const std::string &field);
size_t characters(const std::string &s);
void require_object(const json &body);
// A text field of a body: nullopt when absent; null counts as "" unless null_is_empty is false.
std::optional<std::string> text_field(const json &body, const char *key, size_t max_chars, const char *label,
                                      bool null_is_empty = true);
std::string trimmed(std::string s);
// Applies icon and iconBackground of a body: absent keeps, null or empty clears.
void parse_appearance(const json &body, OptText &icon, OptText &background);
// Lays an entry body over a record (a new one, or the stored one: absent fields keep their values).
void parse_entry(const json &body, EntryRow &r, bool is_new);

} // namespace kds
