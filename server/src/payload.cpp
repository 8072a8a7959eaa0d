/*
 * Checks JSON bodies and lays them over records field by field, without touching the database. A
 * field that is absent keeps what the record holds, which lets one parser serve both new and
 * changed entries. The first bad value throws an ApiError with status 400 and may leave the record
 * half changed, so callers parse into a local row and write it only after a normal return.
 */
#include "payload.h"

namespace kds {

ApiError bad_value(const std::string &field) {
  return ApiError(400, "KESTO_INVALID_VALUE", "Ungültiger Wert für „" + field + "“.");
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "ä" has two bytes and counts
// as 1.
size_t characters(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// Without this check an array or a number would look like a body with every field absent.
void require_object(const json &body) {
  if (!body.is_object()) throw ApiError(400, "KESTO_INVALID_BODY", "Ungültige Anfrage: JSON-Objekt erwartet.");
}

std::optional<std::string> text_field(const json &body, const char *key, size_t max_chars, const char *label,
                                      bool null_is_empty) {
  // Must come before the lookup: operator[] on a const json needs an existing key.
  if (!body.contains(key)) return std::nullopt;
  const json &v = body[key];
  if (v.is_null() && null_is_empty) return std::string();
  if (!v.is_string()) throw bad_value(label);
  std::string s = v.get<std::string>();
  if (characters(s) > max_chars) throw ApiError(400, "KESTO_TOO_LONG", "„" + std::string(label) + "“ ist zu lang.");
  return s;
}

std::string trimmed(std::string s) {
  auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(s[i])) ++i;
  return s.substr(i);
}

void parse_appearance(const json &body, OptText &icon, OptText &background) {
  if (body.contains("icon")) {
    const json &v = body["icon"];
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) icon.reset();
    else if (v.is_string() && valid_icon_path(v.get<std::string>())) icon = v.get<std::string>();
    else throw ApiError(400, "KESTO_INVALID_ICON", "Ungültiges Icon.");
  }
  if (body.contains("iconBackground")) {
    const json &v = body["iconBackground"];
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) {
      background.reset();
      return;
    }
    // A value that is not a string becomes "" and fails the length test, so it gets the same error
    // as a bad colour.
    std::string s = v.is_string() ? v.get<std::string>() : "";
    bool ok = s.size() == 7 && s[0] == '#';
    for (size_t i = 1; ok && i < 7; ++i) ok = std::isxdigit(static_cast<unsigned char>(s[i]));
    if (!ok) throw ApiError(400, "KESTO_INVALID_COLOR", "Ungültige Hintergrundfarbe.");
    // Stored in lower case: "#1A2B3C" becomes "#1a2b3c".
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    background = s;
  }
}

void parse_entry(const json &body, EntryRow &r, bool is_new) {
  require_object(body);
  if (body.contains("type")) {
    if (!body["type"].is_string()) throw bad_value("type");
    std::string t = body["type"].get<std::string>();
    if (t != "password" && t != "text" && t != "kv")
      throw ApiError(400, "KESTO_INVALID_TYPE", "Unbekannter Eintragstyp.");
    r.type = t;
  } else if (is_new) {
    throw ApiError(400, "KESTO_INVALID_TYPE", "Bitte wähle einen Eintragstyp.");
  }
  // The limit applies before trimming, so surrounding blanks count towards the 200 characters.
  if (auto t = text_field(body, "title", 200, "Titel", false)) r.title = trimmed(*t);
  else if (body.contains("title") || is_new) r.title.clear();
  if (r.title.empty()) throw ApiError(400, "KESTO_TITLE_REQUIRED", "Bitte gib einen Titel ein.");
  if (auto v = text_field(body, "notes", 20000, "Notiz")) r.notes = *v;
  parse_appearance(body, r.icon, r.icon_background);
  if (r.type == "password") {
    if (auto v = text_field(body, "username", 500, "Benutzername")) r.username = *v;
    if (auto v = text_field(body, "url", 2000, "Website")) r.url = *v;
    if (auto v = text_field(body, "password", 1000, "Passwort")) r.password = *v;
  } else {
    // Fields foreign to the type are emptied, so changing a stored password entry to "text" drops
    // its user name, URL and password.
    r.username.clear(), r.url.clear(), r.password.clear();
  }
  if (r.type == "text") {
    if (auto v = text_field(body, "text", 50000, "Text")) r.text = *v;
    if (body.contains("secret")) {
      if (!body["secret"].is_boolean()) throw bad_value("secret");
      r.secret = body["secret"].get<bool>();
    }
  } else {
    r.text.clear(), r.secret = false;
  }
  if (r.type == "kv") {
    if (body.contains("pairs")) {
      const json &in = body["pairs"];
      if (!in.is_array()) throw bad_value("pairs");
      if (in.size() > 200) throw ApiError(400, "KESTO_TOO_MANY_PAIRS", "Zu viele Schlüssel-Wert-Paare.");
      // Built apart from r.pairs because the loop still looks up old values there. The result
      // replaces the whole list: a stored pair that the body leaves out is gone.
      json out = json::array();
      for (const auto &p : in) {
        if (!p.is_object()) throw bad_value("pairs");
        std::string key = text_field(p, "key", 200, "Schlüssel").value_or("");
        bool secret = false;
        if (p.contains("secret")) {
          if (!p["secret"].is_boolean()) throw bad_value("secret");
          secret = p["secret"].get<bool>();
        }
        std::optional<std::string> value = text_field(p, "value", 10000, "Wert");
        // Only an absent value is looked up; null has already become "" and clears it. A key with
        // no stored pair also ends up with "".
        if (!value) {
          // A pair sent without its value (as the list shows confidential pairs) keeps the stored one.
          for (const auto &old : r.pairs)
            if (old.value("key", "") == key) value = old.value("value", "");
        }
        out.push_back({{"key", key}, {"value", value.value_or("")}, {"secret", secret}});
      }
      r.pairs = out;
    }
  } else {
    r.pairs = json::array();
  }
}

} // namespace kds
