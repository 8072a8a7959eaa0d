// Data made in bulk: fixtures for tests, the demo account, the state read back by tests, and the
// icon set read from its folder.
#include "app.h"
#include "crypto.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kds {

namespace {

// Builds the error without throwing it. Callers write the throw themselves, so the end of the
// checked path is visible where it happens.
ApiError bad_fixture(const std::string &what) {
  return ApiError(400, "KESTO_INVALID_FIXTURE", "Ungültige Testdaten: " + what);
}

// Returns a reference into the fixture, or to one shared empty array when the key is absent, so
// callers can loop without a check and nothing is copied. The fixture must outlive the loop. A key
// that is present but null counts as a wrong type and throws.
const json &array_of(const json &fixture, const char *key) {
  static const json empty = json::array();
  if (!fixture.contains(key)) return empty;
  if (!fixture[key].is_array()) throw bad_fixture(std::string(key) + " ist keine Liste.");
  return fixture[key];
}

// Takes the raw JSON value, not a string, so that a missing name can arrive as null and be
// reported as a fixture error. The user may come from this fixture or already be in the database.
int64_t user_id_of(App &app, const json &name) {
  if (!name.is_string()) throw bad_fixture("Benutzername fehlt.");
  auto id = find_user(app, name.get<std::string>());
  if (!id) throw bad_fixture("unbekannter Benutzer „" + name.get<std::string>() + "“.");
  return *id;
}

// Any member acts for a group when its records are made.
int64_t member_of(App &app, const std::string &group) {
  // The lowest user id is picked so that the same data gives the same actor each time.
  auto q = app.db.query("SELECT user_id FROM group_members WHERE group_id = ? ORDER BY user_id LIMIT 1", group);
  if (!q.step()) throw bad_fixture("Gruppe „" + group + "“ hat keine Mitglieder.");
  return q.integer(0);
}

// Absent and null both give nullopt, while an empty string is still a value. A number or list
// throws instead of being converted, so 42 is refused where "42" is accepted.
std::optional<std::string> text_of(const json &o, const char *key) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  if (!o[key].is_string()) throw bad_fixture(std::string(key) + " ist kein Text.");
  return o[key].get<std::string>();
}

} // namespace

// Sections run in order of dependency: groups name users, folders and entries act through a user
// or a group member, and shares and favorites name entries. It opens no transaction of its own, so
// a caller that wants all or nothing must wrap it, as seed_demo does. The first bad item throws
// and ends the run.
json apply_fixtures(App &app, const json &fixture) {
  // Without this check an array or a number would pass as an empty fixture, because contains() is
  // false for anything but an object and array_of would then return empty lists.
  if (!fixture.is_object()) throw ApiError(400, "KESTO_INVALID_BODY", "Ungültige Anfrage: JSON-Objekt erwartet.");
  std::lock_guard lock(app.db.mutex);
  json users = json::object();
  for (const auto &u : array_of(fixture, "users")) {
    auto username = text_of(u, "username");
    auto password = text_of(u, "password");
    if (!username || !password) throw bad_fixture("Benutzer brauchen username und password.");
    // A fixture that leaves this out gets the stricter setting, true.
    bool require = u.value("requirePasswordForSecrets", true);
    // The result is keyed by username, so a caller can look up what create_user returned without
    // knowing the order of the list.
    users[*username] = create_user(app, *username, text_of(u, "name").value_or(""), *password, require);
  }
  for (const auto &g : array_of(fixture, "groups")) {
    auto id = text_of(g, "id");
    auto name = text_of(g, "name");
    // A group must bring its own id, unlike folders and entries below, where the id may be left
    // out. The null test comes first because valid_id needs a string to look at.
    if (!id || !valid_id(*id) || !name) throw bad_fixture("Gruppen brauchen id und name.");
    app.db.run("INSERT INTO groups_(id, name, icon, icon_background) VALUES (?, ?, ?, ?)", *id, *name,
               text_of(g, "icon"), text_of(g, "iconBackground"));
    // A list without members is accepted here, but a later folder or entry for that group then
    // fails in member_of, which needs someone to act.
    for (const auto &m : array_of(g, "members"))
      app.db.run("INSERT INTO group_members(group_id, user_id) VALUES (?, ?)", *id, user_id_of(app, m));
  }
  // Ids are collected in the order of the fixture's list, so the caller can match the n-th folder
  // it sent with the n-th id it gets back.
  json folders = json::array();
  // Folders are made one by one in list order. The demo data lists each parent ahead of its
  // children, for example "privat", then "finanzen", then "versicherungen".
  for (const auto &f : array_of(fixture, "folders")) {
    auto group = text_of(f, "group");
    // A group takes precedence: when both group and owner are given, owner is not read. With
    // neither, the null default reaches user_id_of, which reports the missing name as a fixture
    // error.
    int64_t actor = group ? member_of(app, *group) : user_id_of(app, f.value("owner", json()));
    auto id = text_of(f, "id");
    if (id && !valid_id(*id)) throw bad_fixture("ungültige Ordner-id.");
    json made = create_folder(app, actor, f, group, id);
    // The id comes from the created record and not from the fixture, since the fixture may have
    // left it out.
    if (auto color = text_of(f, "color"))
      app.db.run("UPDATE folders SET color = ? WHERE id = ?", *color, made["id"].get<std::string>());
    folders.push_back(made["id"]);
  }
  json entries = json::array();
  for (const auto &e : array_of(fixture, "entries")) {
    auto group = text_of(e, "group");
    // The actor is chosen as for folders: a member when a group is named, otherwise the owner.
    int64_t actor = group ? member_of(app, *group) : user_id_of(app, e.value("owner", json()));
    auto id = text_of(e, "id");
    if (id && !valid_id(*id)) throw bad_fixture("ungültige Eintrags-id.");
    json made = create_entry(app, actor, e, group, id);
    // The color is written by a separate UPDATE after creation, so the row must exist first; an
    // entry without a color is left as create_entry made it.
    if (auto color = text_of(e, "color"))
      app.db.run("UPDATE entries SET color = ? WHERE id = ?", *color, made["id"].get<std::string>());
    entries.push_back(made["id"]);
  }
  for (const auto &s : array_of(fixture, "shares")) {
    auto entry = text_of(s, "entryId");
    // A share without a permission becomes "read", the weaker of the two. Any other word than
    // "read" or "write" is refused below before a row is written.
    std::string permission = text_of(s, "permission").value_or("read");
    if (!entry || (permission != "write" && permission != "read")) throw bad_fixture("Freigaben brauchen entryId und permission.");
    // This goes straight to the table with the entry id as given; the id is not looked up here
    // first, whereas the user name is resolved and throws when unknown.
    app.db.run("INSERT INTO shares(entry_id, user_id, permission) VALUES (?, ?, ?)", *entry,
               user_id_of(app, s.value("with", json())), permission);
  }
  for (const auto &f : array_of(fixture, "favorites")) {
    auto entry = text_of(f, "entryId");
    if (!entry) throw bad_fixture("Favoriten brauchen entryId.");
    // OR IGNORE lets a repeated favorite pass without an error when it meets a uniqueness
    // constraint. SQLite does not extend that to foreign keys, so it does not excuse a reference
    // to a missing entry where those are enforced.
    app.db.run("INSERT OR IGNORE INTO favorites(user_id, entry_id) VALUES (?, ?)", user_id_of(app, f.value("username", json())), *entry);
  }
  // Shares and favorites return nothing, as they are identified by the entry and user the caller
  // already named.
  return {{"users", users}, {"folders", folders}, {"entries", entries}};
}

// Can run at each start: the user "demo" marks whether the data exists. When that user is found,
// the records are left as they are, including changes made since.
void seed_demo(App &app, const std::string &password) {
  if (auto demo = find_user(app, "demo")) {
    // The data is already there (a kept database): only the password follows the setting.
    set_password(app, *demo, password);
    return;
  }
  // The other people of the demo get passwords nobody knows: they exist to share with "demo".
  json fixture = {
      {"users",
       {{{"username", "demo"}, {"name", "Alex Demo"}, {"password", password}},
        {{"username", "lena"}, {"name", "Lena Berger"}, {"password", random_token(24)}},
        {{"username", "jonas"}, {"name", "Jonas Keller"}, {"password", random_token(24)}}}},
      {"groups",
       {{{"id", "familie"}, {"name", "Familie"}, {"icon", "home.svg"}, {"iconBackground", "#8dc9a0"},
         {"members", {"demo", "lena"}}},
        {{"id", "team"}, {"name", "Team Kesto"}, {"icon", "briefcase.svg"}, {"iconBackground", "#89b7ee"},
         {"members", {"demo", "lena", "jonas"}}}}},
      {"folders",
       {{{"id", "privat"}, {"owner", "demo"}, {"name", "Privat"}, {"icon", "user.svg"}, {"iconBackground", "#bb9ade"}},
        {{"id", "finanzen"}, {"owner", "demo"}, {"name", "Finanzen"}, {"parentId", "privat"},
         {"icon", "chart-histogram.svg"}, {"iconBackground", "#e8b47a"}},
        {{"id", "versicherungen"}, {"owner", "demo"}, {"name", "Versicherungen"}, {"parentId", "finanzen"}},
        {{"id", "arbeit"}, {"owner", "demo"}, {"name", "Arbeit"}, {"icon", "briefcase.svg"}},
        {{"id", "server"}, {"owner", "demo"}, {"name", "Server"}, {"parentId", "arbeit"}, {"icon", "settings.svg"},
         {"iconBackground", "#303034"}},
        {{"id", "reisen"}, {"owner", "demo"}, {"name", "Reisen"}, {"color", "teal"}},
        {{"id", "haushalt"}, {"group", "familie"}, {"name", "Haushalt"}, {"icon", "home.svg"}},
        {{"id", "projekte"}, {"group", "team"}, {"name", "Projekte"}, {"icon", "calendar.svg"}},
        {{"id", "projekte-2026"}, {"group", "team"}, {"name", "2026"}, {"parentId", "projekte"}}}},
      {"entries",
       {{{"id", "mail"}, {"owner", "demo"}, {"type", "password"}, {"title", "E-Mail-Postfach"},
         {"username", "alex@example.org"}, {"password", random_token(12)}, {"url", "https://mail.example.org"},
         {"icon", "envelope.svg"}, {"iconBackground", "#ed6268"}, {"favorite", true},
         {"notes", "Zwei-Faktor-Anmeldung ist aktiv."}},
        {{"id", "bank"}, {"owner", "demo"}, {"folderId", "finanzen"}, {"type", "password"}, {"title", "Onlinebanking"},
         {"username", "alex.demo"}, {"password", random_token(12)}, {"url", "https://bank.example.com"}},
        {{"id", "kreditkarte"}, {"owner", "demo"}, {"folderId", "finanzen"}, {"type", "kv"}, {"title", "Kreditkarte"},
         {"pairs",
          {{{"key", "Inhaber"}, {"value", "Alex Demo"}, {"secret", false}},
           {{"key", "Nummer"}, {"value", "4111 1111 1111 1111"}, {"secret", true}},
           {{"key", "Prüfziffer"}, {"value", "123"}, {"secret", true}},
           {{"key", "Portal"}, {"value", "https://karte.example.com"}, {"secret", false}}}}},
        {{"id", "hausrat"}, {"owner", "demo"}, {"folderId", "versicherungen"}, {"type", "text"},
         {"title", "Hausratversicherung"}, {"text", "Policen-Nr. HR-2024-118\nHotline 0800 123 456"}, {"secret", false}},
        {{"id", "recovery"}, {"owner", "demo"}, {"folderId", "privat"}, {"type", "text"},
         {"title", "Wiederherstellungscodes"}, {"text", "7QF2-KX9M\nP4LD-8ZRT\nN6WB-3HVC"}, {"secret", true},
         {"icon", "lock-closed.svg"}, {"favorite", true}},
        {{"id", "github"}, {"owner", "demo"}, {"folderId", "arbeit"}, {"type", "password"}, {"title", "GitHub"},
         {"username", "alex-demo"}, {"password", random_token(12)}, {"url", "https://github.com"}, {"icon", "github.svg"},
         {"iconBackground", "#111113"}},
        {{"id", "vps"}, {"owner", "demo"}, {"folderId", "server"}, {"type", "kv"}, {"title", "VPS Zugang"},
         {"pairs",
          {{{"key", "Host"}, {"value", "vps.example.net"}, {"secret", false}},
           {{"key", "Benutzer"}, {"value", "root"}, {"secret", false}},
           {{"key", "SSH-Passphrase"}, {"value", random_token(12)}, {"secret", true}}}}},
        {{"id", "reiseplan"}, {"owner", "demo"}, {"folderId", "reisen"}, {"type", "text"}, {"title", "Reiseplan Lissabon"},
         {"text", "Flug TP 571, Sitz 14A\nHotel: Rua Augusta 12"}, {"icon", "plane.svg"}, {"iconBackground", "#e6aac5"}},
        {{"id", "einkauf"}, {"owner", "demo"}, {"type", "text"}, {"title", "Einkaufsliste"},
         {"text", "Milch, Brot, Äpfel"}, {"icon", "edit.svg"}},
        {{"id", "router"}, {"group", "familie"}, {"folderId", "haushalt"}, {"type", "password"}, {"title", "Router"},
         {"username", "admin"}, {"password", random_token(12)}, {"url", "http://192.168.178.1"}, {"icon", "wifi.svg"}},
        {{"id", "streaming"}, {"group", "familie"}, {"type", "password"}, {"title", "Streaming-Abo"},
         {"username", "familie@example.org"}, {"password", random_token(12)}, {"icon", "video.svg"}},
        {{"id", "kita"}, {"group", "familie"}, {"type", "text"}, {"title", "Kita-Telefonliste"},
         {"text", "Frau Braun 0151 234567"}},
        {{"id", "staging"}, {"group", "team"}, {"folderId", "projekte-2026"}, {"type", "kv"}, {"title", "Staging-Datenbank"},
         {"pairs",
          {{{"key", "Host"}, {"value", "db.staging.example.net"}, {"secret", false}},
           {{"key", "Passwort"}, {"value", random_token(12)}, {"secret", true}}}}},
        {{"id", "teamchat"}, {"group", "team"}, {"type", "password"}, {"title", "Team-Chat"},
         {"username", "team@example.org"}, {"password", random_token(12)}, {"url", "https://chat.example.org"},
         {"icon", "chat.svg"}},
        {{"id", "wlan-lena"}, {"owner", "lena"}, {"type", "kv"}, {"title", "WLAN bei Lena"},
         {"pairs",
          {{{"key", "Netz"}, {"value", "Berger-Gast"}, {"secret", false}},
           {{"key", "Schlüssel"}, {"value", random_token(12)}, {"secret", true}}}},
         {"icon", "wifi.svg"}, {"iconBackground", "#8dc9a0"}},
        {{"id", "kamera-lena"}, {"owner", "lena"}, {"type", "password"}, {"title", "Überwachungskamera"},
         {"username", "lena"}, {"password", random_token(12)}, {"url", "https://cam.example.com"}, {"icon", "cam.svg"}},
        {{"id", "rezept-jonas"}, {"owner", "jonas"}, {"type", "text"}, {"title", "Omas Apfelkuchen"},
         {"text", "500 g Mehl, 250 g Butter, 1 kg Äpfel"}, {"icon", "heart.svg"}}}},
      {"shares",
       {{{"entryId", "wlan-lena"}, {"with", "demo"}, {"permission", "write"}},
        {{"entryId", "kamera-lena"}, {"with", "demo"}, {"permission", "read"}},
        {{"entryId", "rezept-jonas"}, {"with", "demo"}, {"permission", "read"}}}}};
  // The lock is taken before the transaction opens and released after it ends. The connection is
  // shared, so another thread's statements would otherwise fall inside this transaction.
  // apply_fixtures locks again on the same thread, which works because the mutex is recursive.
  std::lock_guard lock(app.db.mutex);
  // All or nothing matters here: if "demo" were kept after a failure halfway, the next call would
  // find that user and return early, leaving the rest of the data unmade.
  transaction(app.db, [&] { apply_fixtures(app, fixture); });
}

// Reads all tables under one hold of the lock, so the lists agree with each other for every writer
// that takes it too. Columns are read by position counted from 0, so a change to a SELECT must be
// matched in the lines below it.
json server_state(App &app) {
  std::lock_guard lock(app.db.mutex);
  json users = json::array(), sessions = json::array(), codes = json::array(), folders = json::array(),
       entries = json::array(), shares = json::array(), operations = json::array(), groups = json::array();
  // The statement lives in the loop header, so it goes out of scope before the next query starts.
  // step() runs before each pass, so an empty table leaves an empty array, not null.
  for (auto q = app.db.query("SELECT id, username, name, require_password, pw_iterations FROM users ORDER BY id"); q.step();)
    users.push_back({{"id", q.integer(0)}, {"username", q.text(1)}, {"name", q.text(2)},
                     {"requirePasswordForSecrets", q.integer(3) != 0}, {"passwordIterations", q.integer(4)}});
  for (auto q = app.db.query("SELECT id, user_id, issued_at, unlocked_until, previous_until FROM sessions ORDER BY id"); q.step();)
    sessions.push_back({{"id", q.integer(0)}, {"userId", q.integer(1)}, {"issuedAt", q.integer(2)},
                        {"unlockedUntil", q.integer(3)}, {"previousTokenUntil", q.integer(4)}});
  // There is no ORDER BY here, nor for groups and shares below, so a reader should not depend on
  // the order of these lists.
  for (auto q = app.db.query("SELECT user_id, expires_at, used FROM auth_codes"); q.step();)
    codes.push_back({{"userId", q.integer(0)}, {"expiresAt", q.integer(1)}, {"used", q.integer(2) != 0}});
  // The subquery keeps a group without members in the result, with "[]" as its list; an inner join
  // would drop the row. SQLite returns the list as JSON text, which is parsed so that it appears
  // as an array and not as a string.
  for (auto q = app.db.query("SELECT g.id, g.name, (SELECT json_group_array(user_id) FROM group_members m WHERE m.group_id = g.id) FROM groups_ g"); q.step();)
    groups.push_back({{"id", q.text(0)}, {"name", q.text(1)}, {"members", json::parse(q.text(2))}});
  // The owner, group and parent columns can be NULL and are turned into JSON null, so each key is
  // present in every folder and a test can tell "no parent" from a missing field.
  for (auto q = app.db.query("SELECT id, owner_id, group_id, parent_id, name, version FROM folders ORDER BY id"); q.step();)
    folders.push_back({{"id", q.text(0)}, {"ownerId", q.is_null(1) ? json() : json(q.integer(1))},
                       {"groupId", q.opt_text(2) ? json(*q.opt_text(2)) : json()},
                       {"parentId", q.opt_text(3) ? json(*q.opt_text(3)) : json()}, {"name", q.text(4)},
                       {"version", q.integer(5)}});
  for (auto q = app.db.query("SELECT id, owner_id, group_id, folder_id, type, title, version, updated_at FROM entries ORDER BY id"); q.step();)
    entries.push_back({{"id", q.text(0)}, {"ownerId", q.is_null(1) ? json() : json(q.integer(1))},
                       {"groupId", q.opt_text(2) ? json(*q.opt_text(2)) : json()},
                       {"folderId", q.opt_text(3) ? json(*q.opt_text(3)) : json()}, {"type", q.text(4)},
                       {"title", q.text(5)}, {"version", q.integer(6)}, {"updatedAt", q.integer(7)}});
  for (auto q = app.db.query("SELECT entry_id, user_id, permission FROM shares"); q.step();)
    shares.push_back({{"entryId", q.text(0)}, {"userId", q.integer(1)}, {"permission", q.text(2)}});
  // The stored answer is JSON text and is parsed back into a nested value. Operations with the
  // same applied_at may come in either order.
  for (auto q = app.db.query("SELECT user_id, operation_id, answer FROM sync_operations ORDER BY applied_at"); q.step();)
    operations.push_back({{"userId", q.integer(0)}, {"operationId", q.text(1)}, {"answer", json::parse(q.text(2))}});
  return {{"users", users},     {"sessions", sessions}, {"codes", codes},   {"groups", groups},
          {"folders", folders}, {"entries", entries},   {"shares", shares}, {"syncOperations", operations}};
}

// Builds the whole set in a local value and moves it into app.icons at the end, so an exception
// while reading leaves the previous set in place.
void load_icons(App &app) {
  namespace fs = std::filesystem;
  IconSet set;
  std::error_code ec;
  fs::path root(app.opt.icons_dir);
  // With an error code passed in, a missing folder gives false instead of an exception, and the
  // result is an empty set.
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Skipping a directory here only keeps it out of the list; the iterator still descends into
      // it.
      if (!it->is_regular_file()) continue;
      // The path relative to the root, with forward slashes on every platform, is the icon's name:
      // a file home.svg in a subfolder "a" becomes "a/home.svg".
      std::string rel = fs::relative(it->path(), root).generic_string();
      if (!valid_icon_path(rel)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      // Both members are filled together, so each name in files has its bytes in content under the
      // same key.
      set.files.push_back(rel);
      set.content[rel] = buf.str();
    }
  }
  // Directory iteration has no fixed order. Sorting makes the version below depend on the files
  // alone; without it the same folder could give different versions.
  std::sort(set.files.begin(), set.files.end());
  // The version names the whole set: every name and every file's bytes.
  std::string all;
  // Each file adds two lines, its name and the digest of its bytes, so a rename, an edit, an
  // addition or a removal changes the text that is hashed.
  for (const auto &f : set.files) all += f + '\n' + sha256_hex(set.content[f]) + '\n';
  set.version = sha256_hex(all);
  app.icons = std::move(set);
}

} // namespace kds
