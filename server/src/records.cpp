// Folders and entries: the list, the detail with confidential values, and every change to them.
// Each record belongs either to one user (owner_id) or to one shared group (group_id); entries can
// also be shared directly with other users, with "write" or read-only permission.
#include "crypto.h"
#include "payload.h"

#include <ctime>
#include <set>

namespace kds {

namespace {

// What a user may do with an entry. Owner and Group may change, move and delete it; ShareWrite may
// change it but not move it, and deleting only ends the share; ShareRead may look at it and mark
// it as a favorite. None is answered like a missing entry.
enum class Access { None, Owner, Group, ShareWrite, ShareRead };

// The order is a contract with read_entry, which reads these columns by position 0 to 17. Queries
// that use the list must give the entries table the alias e.
constexpr const char *kEntryColumns =
    "e.id, e.owner_id, e.group_id, e.folder_id, e.type, e.title, e.notes, e.icon, e.icon_background, e.color, "
    "e.username, e.url, e.password, e.text, e.secret, e.pairs, e.updated_at, e.version";

EntryRow read_entry(const Statement &q) {
  EntryRow r;
  r.id = q.text(0);
  if (!q.is_null(1)) r.owner_id = q.integer(1);
  r.group_id = q.opt_text(2);
  r.folder_id = q.opt_text(3);
  r.type = q.text(4);
  r.title = q.text(5);
  r.notes = q.text(6);
  r.icon = q.opt_text(7);
  r.icon_background = q.opt_text(8);
  r.color = q.opt_text(9);
  r.username = q.text(10);
  r.url = q.text(11);
  r.password = q.text(12);
  r.text = q.text(13);
  r.secret = q.integer(14) != 0;
  // Parsing without exceptions: unreadable text gives a discarded value, which the next line turns
  // into an empty list, so one damaged row does not break the whole listing.
  r.pairs = json::parse(q.text(15), nullptr, false);
  if (!r.pairs.is_array()) r.pairs = json::array();
  r.updated_at = q.integer(16);
  r.version = q.integer(17);
  return r;
}

// Formats in UTC, which the fixed "Z" promises: 86400 becomes "1970-01-02T00:00:00Z".
std::string iso_time(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Decides both the hasSecrets flag in answers and whether entry_detail asks for an unlocked
// session. A password entry counts even when its password is empty.
bool has_secrets(const EntryRow &r) {
  if (r.type == "password") return true;
  if (r.type == "text") return r.secret;
  if (r.type == "kv")
    for (const auto &p : r.pairs)
      if (p.value("secret", false)) return true;
  return false;
}

ApiError entry_not_found() { return ApiError(404, "KESTO_NOT_FOUND", "Eintrag nicht gefunden."); }
ApiError folder_not_found() { return ApiError(404, "KESTO_NOT_FOUND", "Ordner nicht gefunden."); }
// Used for moves between personal records and a group as well as between two groups.
ApiError cross_scope() {
  return ApiError(400, "KESTO_CROSS_SCOPE", "Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.");
}
ApiError managed_group_root() {
  return ApiError(400, "KESTO_GROUP_ROOT", "Gruppenordner werden durch die Gruppenverwaltung verwaltet.");
}


// Like the other helpers here that query the database, this takes no lock: the caller must already
// hold app.db.mutex.
bool is_member(App &app, int64_t user, const std::string &group) {
  auto q = app.db.query("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?", group, user);
  return q.step();
}

void require_id(const std::string &id) {
  if (!valid_id(id)) throw ApiError(400, "KESTO_INVALID_ID", "Ungültige Kennung.");
}

// No group means the user's personal scope and passes. A malformed id, an unknown group and a
// group the user is not in all give the same 404.
void require_group(App &app, int64_t user, const std::optional<std::string> &group) {
  if (!group) return;
  if (!valid_id(*group) || !is_member(app, user, *group))
    throw ApiError(404, "KESTO_NOT_FOUND", "Gruppe nicht gefunden.");
}

// Does no access check. Callers must pass the row through access_of before they show or change
// anything.
std::optional<EntryRow> load_entry(App &app, const std::string &id) {
  auto q = app.db.query(std::string("SELECT ") + kEntryColumns + " FROM entries e WHERE e.id = ?", id);
  if (!q.step()) return std::nullopt;
  return read_entry(q);
}

// The strongest right is tested first: an owner stays Owner even if a share row names them too,
// and a group member is not reduced to a share. A permission other than "write" counts as
// read-only.
Access access_of(App &app, int64_t user, const EntryRow &r) {
  if (r.owner_id && *r.owner_id == user) return Access::Owner;
  if (r.group_id && is_member(app, user, *r.group_id)) return Access::Group;
  auto q = app.db.query("SELECT permission FROM shares WHERE entry_id = ? AND user_id = ?", r.id, user);
  if (q.step()) return q.text(0) == "write" ? Access::ShareWrite : Access::ShareRead;
  return Access::None;
}

// Loads an entry the user may see; the groupId query, when given, must name the entry's group.
std::pair<EntryRow, Access> visible_entry(App &app, int64_t user, const std::string &id,
                                          const std::optional<std::string> &group) {
  require_id(id);
  auto row = load_entry(app, id);
  if (!row) throw entry_not_found();
  Access a = access_of(app, user, *row);
  // Same error as for an unknown id, so the answer does not tell that the entry exists.
  if (a == Access::None) throw entry_not_found();
  // A personal entry has no group_id and therefore differs from every given group. Without the
  // query parameter, entries of the user's groups are found as well.
  if (group && row->group_id != group) throw entry_not_found();
  return {*row, a};
}

std::string group_name(App &app, const std::string &group) {
  auto q = app.db.query("SELECT name FROM groups_ WHERE id = ?", group);
  return q.step() ? q.text(0) : "Gruppe";
}

std::string user_name(App &app, int64_t user) {
  auto q = app.db.query("SELECT name FROM users WHERE id = ?", user);
  return q.step() ? q.text(0) : "";
}

bool is_favorite(App &app, int64_t user, const std::string &entry) {
  auto q = app.db.query("SELECT 1 FROM favorites WHERE user_id = ? AND entry_id = ?", user, entry);
  return q.step();
}

// "icon" is sent even when unset, as null, while iconBackground and color are left out when unset.
void put_appearance(json &j, const OptText &icon, const OptText &background, const OptText &color) {
  j["icon"] = icon ? json(*icon) : json(nullptr);
  if (background) j["iconBackground"] = *background;
  if (color) j["color"] = *color;
}

// Builds the answer as one user sees it: the access kind sets folder, sharer and permission, the
// type sets the remaining fields. With detail false, confidential values are omitted rather than
// blanked; parse_entry treats an absent field as unchanged, so a client can send a list item back
// without wiping them.
json entry_json(App &app, const EntryRow &r, Access a, bool favorite, bool detail) {
  json j = {{"id", r.id},         {"type", r.type},     {"title", r.title},
            {"notes", r.notes},   {"favorite", favorite}, {"updatedAt", iso_time(r.updated_at)},
            {"syncVersion", r.version}, {"hasSecrets", has_secrets(r)}};
  put_appearance(j, r.icon, r.icon_background, r.color);
  if (a == Access::Group) {
    j["groupId"] = *r.group_id;
    // An entry at the top level of a group points at the group's root folder, the "group:<id>"
    // item that list_data creates. resolve_folder turns that id back into null for storage.
    j["folderId"] = r.folder_id ? *r.folder_id : "group:" + *r.group_id;
    j["sharedBy"] = group_name(app, *r.group_id);
    j["permission"] = "write";
    // Overrides the caller's value, since group entries have no personal favorites.
    j["favorite"] = false;
  } else if (a == Access::ShareWrite || a == Access::ShareRead) {
    // The recipient does not see the owner's folders: a shared entry sits at the top level.
    j["folderId"] = nullptr;
    j["sharedBy"] = r.owner_id ? user_name(app, *r.owner_id) : "";
    j["permission"] = a == Access::ShareWrite ? "write" : "read";
  } else {
    j["folderId"] = r.folder_id ? json(*r.folder_id) : json(nullptr);
  }
  if (r.type == "password") {
    j["username"] = r.username;
    j["url"] = r.url;
    if (detail) j["password"] = r.password;
  } else if (r.type == "text") {
    j["secret"] = r.secret;
    if (detail || !r.secret) j["text"] = r.text;
  } else if (r.type == "kv") {
    json pairs = json::array();
    for (const auto &p : r.pairs) {
      bool secret = p.value("secret", false);
      json item = {{"key", p.value("key", "")}, {"secret", secret}};
      // The missing "value" marks a hidden one, as opposed to "" for an empty one.
      if (detail || !secret) item["value"] = p.value("value", "");
      pairs.push_back(item);
    }
    j["pairs"] = pairs;
  }
  return j;
}

// Absent and null both mean "leave the mark alone"; anything else that is not a boolean is
// refused.
std::optional<bool> favorite_field(const json &body) {
  if (!body.contains("favorite") || body["favorite"].is_null()) return std::nullopt;
  if (!body["favorite"].is_boolean()) throw bad_value("favorite");
  return body["favorite"].get<bool>();
}

void store_favorite(App &app, int64_t user, const std::string &entry, bool on) {
  // Setting a mark twice is harmless: IGNORE skips a row that would clash with an existing one.
  if (on) app.db.run("INSERT OR IGNORE INTO favorites(user_id, entry_id) VALUES (?, ?)", user, entry);
  else app.db.run("DELETE FROM favorites WHERE user_id = ? AND entry_id = ?", user, entry);
}

// Resolves a folder reference inside a scope (a user's own records, or one group): null, the
// group's root and an empty text mean the top level.
OptText resolve_folder(App &app, int64_t user, const std::optional<std::string> &group, const json &ref,
                       const char *missing_message) {
  if (ref.is_null()) return std::nullopt;
  if (!ref.is_string()) throw bad_value("folderId");
  std::string id = ref.get<std::string>();
  if (id.empty()) return std::nullopt;
  // Must come before require_id, which refuses the colon. For group 7, "group:7" means the top
  // level; "group:8", or any group root in the personal scope, is a move across scopes.
  if (id.rfind("group:", 0) == 0) {
    if (group && id == "group:" + *group) return std::nullopt;
    throw cross_scope();
  }
  require_id(id);
  auto q = app.db.query("SELECT owner_id, group_id FROM folders WHERE id = ?", id);
  if (!q.step()) throw ApiError(400, "KESTO_FOLDER_MISSING", missing_message);
  bool mine = !q.is_null(0) && q.integer(0) == user;
  OptText folder_group = q.opt_text(1);
  // In a group the folder must belong to that same group; in the personal scope it must belong to
  // the user.
  bool same = group ? folder_group == group : mine;
  if (same) return id;
  // Tells apart two failures. A personal entry sent to a folder of a group the user is in has same
  // = false and visible = true, and gets the cross-scope message. A folder of strangers is
  // reported exactly like a missing one.
  bool visible = mine || (folder_group && is_member(app, user, *folder_group));
  if (visible) throw cross_scope();
  throw ApiError(400, "KESTO_FOLDER_MISSING", missing_message);
}

// Stores the row as given: setting version and updated_at is up to the caller. The UPDATE leaves
// out owner_id, group_id and color, so a change can neither move an entry to another scope nor
// lose its colour.
void write_entry(App &app, const EntryRow &r, bool insert) {
  if (insert) {
    app.db.run("INSERT INTO entries(id, owner_id, group_id, folder_id, type, title, notes, icon, icon_background, "
               "color, username, url, password, text, secret, pairs, updated_at, version) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               r.id, r.owner_id, r.group_id, r.folder_id, r.type, r.title,
               r.notes, r.icon, r.icon_background, r.color, r.username, r.url, r.password, r.text, r.secret,
               r.pairs.dump(), r.updated_at, r.version);
  } else {
    app.db.run("UPDATE entries SET folder_id = ?, type = ?, title = ?, notes = ?, icon = ?, icon_background = ?, "
               "username = ?, url = ?, password = ?, text = ?, secret = ?, pairs = ?, updated_at = ?, version = ? "
               "WHERE id = ?",
               r.folder_id, r.type, r.title, r.notes, r.icon, r.icon_background, r.username, r.url, r.password,
               r.text, r.secret, r.pairs.dump(), r.updated_at, r.version, r.id);
  }
}

// A folder row has either an owner_id or a group_id, and an empty parent_id means the top level of
// that scope. Group roots are not rows of this kind; list_data makes them from the groups.
struct FolderRow {
  std::string id;
  std::optional<int64_t> owner_id;
  OptText group_id, parent_id;
  std::string name;
  OptText icon, icon_background, color;
  int64_t version = 1;
};

// Reads by position, so the SELECT list and the indexes below must change together. Like
// load_entry, it leaves the access check to the caller.
std::optional<FolderRow> load_folder(App &app, const std::string &id) {
  auto q = app.db.query("SELECT id, owner_id, group_id, parent_id, name, icon, icon_background, color, version "
                        "FROM folders WHERE id = ?",
                        id);
  if (!q.step()) return std::nullopt;
  FolderRow f;
  f.id = q.text(0);
  if (!q.is_null(1)) f.owner_id = q.integer(1);
  f.group_id = q.opt_text(2);
  f.parent_id = q.opt_text(3);
  f.name = q.text(4);
  f.icon = q.opt_text(5);
  f.icon_background = q.opt_text(6);
  f.color = q.opt_text(7);
  f.version = q.integer(8);
  return f;
}

json folder_json(const FolderRow &f) {
  json j = {{"id", f.id}, {"name", f.name}, {"syncVersion", f.version}, {"groupRoot", false}};
  if (f.group_id) {
    j["groupId"] = *f.group_id;
    // A folder at the top level of a group hangs under the group's root item, so the client gets
    // one connected tree.
    j["parentId"] = f.parent_id ? *f.parent_id : "group:" + *f.group_id;
  } else {
    j["groupId"] = nullptr;
    j["parentId"] = f.parent_id ? json(*f.parent_id) : json(nullptr);
  }
  put_appearance(j, f.icon, f.icon_background, f.color);
  return j;
}

FolderRow visible_folder(App &app, int64_t user, const std::string &id, const std::optional<std::string> &group) {
  // Tested before require_id, whose alphabet has no colon: a group root would otherwise be
  // reported as an invalid id instead of a managed folder.
  if (id.rfind("group:", 0) == 0) throw managed_group_root();
  require_id(id);
  auto f = load_folder(app, id);
  if (!f) throw folder_not_found();
  // Folders have no direct shares: owning one or being in its group gives full rights.
  bool ok = (f->owner_id && *f->owner_id == user) || (f->group_id && is_member(app, user, *f->group_id));
  if (!ok || (group && f->group_id != group)) throw folder_not_found();
  return *f;
}

// A missing name and one made only of blanks both end in KESTO_NAME_REQUIRED, while null or a
// number is a bad value.
std::string parse_folder_name(const json &body) {
  auto name = text_field(body, "name", 200, "Name", false);
  std::string n = name ? trimmed(*name) : "";
  if (n.empty()) throw ApiError(400, "KESTO_NAME_REQUIRED", "Bitte gib einen Ordnernamen ein.");
  return n;
}

} // namespace

// Accepts 1 to 64 bytes of letters, digits, '-' and '_'. Since ':' is refused, a stored id that
// passes here cannot be mistaken for a "group:" reference.
bool valid_id(const std::string &id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Walks the path segment by segment. "tools/key.svg" gives "tools", then start = 6 and "key.svg"
// with the stem "key". A dot is allowed only in the final ".svg", so ".." and "a.b/c.svg" fail; a
// leading, doubled or trailing slash leaves an empty segment and fails too.
bool valid_icon_path(const std::string &path) {
  if (path.empty() || path.size() > 180) return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    std::string stem = seg;
    if (last) {
      // At least one character plus ".svg". The check also keeps size() - 4 below from wrapping
      // around.
      if (seg.size() < 5) return false;
      std::string ext = seg.substr(seg.size() - 4);
      // The suffix is compared in lower case, so "key.SVG" is accepted.
      for (auto &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext != ".svg") return false;
      stem = seg.substr(0, seg.size() - 4);
    }
    if (stem.empty()) return false;
    for (unsigned char c : stem)
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
    if (last) return true;
    start = slash + 1;
  }
}

// Gives the user's whole view in one answer: group roots, then folders, then entries without
// confidential values. The database lock is held throughout, so the parts match each other.
json list_data(App &app, int64_t user) {
  std::lock_guard lock(app.db.mutex);
  json folders = json::array(), entries = json::array();
  std::set<std::string> favorites;
  {
    auto q = app.db.query("SELECT entry_id FROM favorites WHERE user_id = ?", user);
    while (q.step()) favorites.insert(q.text(0));
  }
  {
    auto q = app.db.query("SELECT g.id, g.name, g.icon, g.icon_background, g.version FROM groups_ g "
                          "JOIN group_members m ON m.group_id = g.id WHERE m.user_id = ? ORDER BY g.name, g.id",
                          user);
    while (q.step()) {
      // A root exists only in this answer. Its "group:" id is the parentId or folderId that
      // folder_json and entry_json give to records at the top of the group.
      json root = {{"id", "group:" + q.text(0)}, {"name", q.text(1)},          {"parentId", nullptr},
                   {"groupId", q.text(0)},       {"groupRoot", true},          {"syncVersion", q.integer(4)}};
      put_appearance(root, q.opt_text(2), q.opt_text(3), std::nullopt);
      folders.push_back(root);
    }
  }
  {
    auto q = app.db.query("SELECT id FROM folders WHERE owner_id = ?1 OR group_id IN "
                          "(SELECT group_id FROM group_members WHERE user_id = ?1) ORDER BY name COLLATE NOCASE, id",
                          user);
    std::vector<std::string> ids;
    while (q.step()) ids.push_back(q.text(0));
    // Dereferencing is fine without a check because the ids were read under the same lock.
    for (const auto &id : ids) folders.push_back(folder_json(*load_folder(app, id)));
  }
  {
    // ?1 binds the user once for all three conditions. As they are joined by OR, an entry that is
    // reachable in several ways is still listed once.
    auto q = app.db.query(std::string("SELECT ") + kEntryColumns +
                              " FROM entries e WHERE e.owner_id = ?1 OR e.group_id IN "
                              "(SELECT group_id FROM group_members WHERE user_id = ?1) OR e.id IN "
                              "(SELECT entry_id FROM shares WHERE user_id = ?1) ORDER BY e.title COLLATE NOCASE, e.id",
                          user);
    std::vector<EntryRow> rows;
    while (q.step()) rows.push_back(read_entry(q));
    for (const auto &r : rows) {
      Access a = access_of(app, user, r);
      entries.push_back(entry_json(app, r, a, a != Access::Group && favorites.count(r.id), false));
    }
  }
  // Taken while the database lock is still held. Code that needs both must keep this order, or two
  // threads can block each other.
  std::lock_guard faults(app.faults_mutex);
  return {{"folders", folders},
          {"entries", entries},
          {"syncSupported", app.opt.sync && app.faults.sync_supported},
          {"security", {{"requirePasswordForSecrets", requires_password(app, user)}}}};
}

json entry_detail(App &app, const Session &s, const std::string &id, const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  auto [row, a] = visible_entry(app, s.user_id, id, group);
  // The lock concerns only entries with secrets and users for whom a password is required. The end
  // time itself is already locked: with unlocked_until = 1000 the entry opens at 999 but not at
  // 1000. As visibility was checked before, a stranger gets 404 and not 423.
  if (has_secrets(row) && requires_password(app, s.user_id) && s.unlocked_until <= app.now())
    throw ApiError(423, "KESTO_LOCKED",
                   "Vertrauliche Werte sind gesperrt. Bitte bestätige dein Account-Passwort.");
  return {{"entry", entry_json(app, row, a, a != Access::Group && is_favorite(app, s.user_id, id), true)}};
}

json create_entry(App &app, int64_t user, const json &body, const std::optional<std::string> &group,
                  const std::optional<std::string> &forced_id) {
  std::lock_guard lock(app.db.mutex);
  require_group(app, user, group);
  EntryRow r;
  parse_entry(body, r, true);
  // A given id is used as it stands, so the caller must have checked its form and, with
  // record_id_taken, that it is free.
  r.id = forced_id ? *forced_id : random_uuid();
  // Exactly one of group and owner is set; access_of and the queries of list_data rely on it.
  if (group) r.group_id = group;
  else r.owner_id = user;
  if (body.contains("folderId"))
    r.folder_id = resolve_folder(app, user, group, body["folderId"], "Der Zielordner existiert nicht.");
  r.updated_at = app.now();
  write_entry(app, r, true);
  auto fav = favorite_field(body);
  // Ignored for a group entry, in the database as well as in the answer.
  if (fav && !group) store_favorite(app, user, r.id, *fav);
  return entry_json(app, r, group ? Access::Group : Access::Owner, fav.value_or(false) && !group, false);
}

// Does not compare versions: a caller that must detect conflicts gets the current version from
// entry_ref first.
json update_entry(App &app, int64_t user, const std::string &id, const json &body,
                  const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  auto [row, a] = visible_entry(app, user, id, group);
  if (a == Access::ShareRead) throw ApiError(409, "KESTO_READ_ONLY", "Dieser Eintrag ist schreibgeschützt.");
  require_object(body);
  if (body.contains("id") && !(body["id"].is_string() && body["id"].get<std::string>() == id))
    throw ApiError(400, "KESTO_ID_MISMATCH", "Die Kennung im Inhalt passt nicht zur Adresse.");
  // row already holds the stored values, so fields absent from the body survive.
  parse_entry(body, row, false);
  // Recipients of a direct share cannot move the owner's entry into their own folders.
  if (body.contains("folderId") && (a == Access::Owner || a == Access::Group))
    row.folder_id = resolve_folder(app, user, row.group_id, body["folderId"], "Der Zielordner existiert nicht.");
  row.updated_at = app.now();
  // Rises by one for each stored update, even if the body changed nothing, whereas set_favorite
  // leaves it alone.
  row.version += 1;
  write_entry(app, row, false);
  auto fav = favorite_field(body);
  if (fav && a != Access::Group) store_favorite(app, user, id, *fav);
  // The mark is read again, because a body without "favorite" must still report the stored one.
  return entry_json(app, row, a, a != Access::Group && is_favorite(app, user, id), false);
}

void delete_entry(App &app, int64_t user, const std::string &id, const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  auto [row, a] = visible_entry(app, user, id, group);
  if (a == Access::ShareRead) throw ApiError(409, "KESTO_READ_ONLY", "Dieser Eintrag ist schreibgeschützt.");
  if (a == Access::ShareWrite) {
    // The entry stays with its owner; the recipient only drops it from their own view.
    app.db.run("DELETE FROM shares WHERE entry_id = ? AND user_id = ?", id, user);
    app.db.run("DELETE FROM favorites WHERE entry_id = ? AND user_id = ?", id, user);
    return;
  }
  // Reached by the owner and by any member of the entry's group, and removes the entry for
  // everybody.
  app.db.run("DELETE FROM entries WHERE id = ?", id);
}

void set_favorite(App &app, int64_t user, const std::string &id, const json &body,
                  const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  require_object(body);
  auto fav = favorite_field(body);
  if (!fav) throw bad_value("favorite");
  // Read-only recipients may go on from here: the mark belongs to the user and does not change the
  // entry.
  auto [row, a] = visible_entry(app, user, id, group);
  if (a == Access::Group)
    throw ApiError(400, "KESTO_GROUP_FAVORITE", "Gruppeneinträge haben keine persönlichen Favoriten.");
  store_favorite(app, user, id, *fav);
}

json create_folder(App &app, int64_t user, const json &body, const std::optional<std::string> &group,
                   const std::optional<std::string> &forced_id) {
  std::lock_guard lock(app.db.mutex);
  require_group(app, user, group);
  require_object(body);
  FolderRow f;
  f.id = forced_id ? *forced_id : random_uuid();
  f.name = parse_folder_name(body);
  if (group) f.group_id = group;
  else f.owner_id = user;
  if (body.contains("parentId"))
    f.parent_id = resolve_folder(app, user, group, body["parentId"], "Der übergeordnete Ordner existiert nicht.");
  parse_appearance(body, f.icon, f.icon_background);
  // The literal version 1 must match the default in FolderRow, since the answer is built from f
  // and not read back.
  app.db.run("INSERT INTO folders(id, owner_id, group_id, parent_id, name, icon, icon_background, version) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
             f.id, f.owner_id, f.group_id, f.parent_id, f.name,
             f.icon, f.icon_background);
  return folder_json(f);
}

json update_folder(App &app, int64_t user, const std::string &id, const json &body,
                   const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  FolderRow f = visible_folder(app, user, id, group);
  require_object(body);
  if (body.contains("id") && !(body["id"].is_string() && body["id"].get<std::string>() == id))
    throw ApiError(400, "KESTO_ID_MISMATCH", "Die Kennung im Inhalt passt nicht zur Adresse.");
  if (body.contains("name")) f.name = parse_folder_name(body);
  if (body.contains("parentId")) {
    // Resolved in the folder's own scope, whatever the query said, so a folder cannot leave its
    // group or its owner.
    OptText parent =
        resolve_folder(app, user, f.group_id, body["parentId"], "Der übergeordnete Ordner existiert nicht.");
    // Walk up from the new parent: meeting the folder itself would make a cycle.
    for (OptText at = parent; at;) {
      // With A > B > C, moving A below C visits C, then B, then A and stops here. The walk ends
      // only because the stored tree has no cycle, so any new code that sets parent_id needs this
      // check as well.
      if (*at == id)
        throw ApiError(400, "KESTO_FOLDER_CYCLE", "Ein Ordner kann nicht in sich selbst verschoben werden.");
      auto up = load_folder(app, *at);
      at = up ? up->parent_id : std::nullopt;
    }
    f.parent_id = parent;
  }
  parse_appearance(body, f.icon, f.icon_background);
  f.version += 1;
  app.db.run("UPDATE folders SET name = ?, parent_id = ?, icon = ?, icon_background = ?, version = ? WHERE id = ?",
             f.name, f.parent_id, f.icon, f.icon_background, f.version, id);
  return folder_json(f);
}

void delete_folder(App &app, int64_t user, const std::string &id, const std::optional<std::string> &group) {
  std::lock_guard lock(app.db.mutex);
  // Its parent_id is the new home of the contents; for a folder at the top level it is empty, and
  // they move to the top level too.
  FolderRow f = visible_folder(app, user, id, group);
  // Nothing inside is lost: subfolders and entries move up one level. Their versions stay: every
  // client moves them up the same way when it deletes the folder, and a change it queued for them
  // afterwards, against the version it knew, must not turn into a conflict.
  app.db.run("UPDATE folders SET parent_id = ? WHERE parent_id = ?", f.parent_id, id);
  app.db.run("UPDATE entries SET folder_id = ? WHERE folder_id = ?", f.parent_id, id);
  // Last, once no record names this folder any more.
  app.db.run("DELETE FROM folders WHERE id = ?", id);
}

// Open to every member of the group. The stored values are loaded first so that parse_appearance
// can keep whatever the body leaves out.
json update_group_appearance(App &app, int64_t user, const std::string &group, const json &body) {
  std::lock_guard lock(app.db.mutex);
  require_object(body);
  require_group(app, user, group);
  auto q = app.db.query("SELECT icon, icon_background FROM groups_ WHERE id = ?", group);
  q.step();
  OptText icon = q.opt_text(0), background = q.opt_text(1);
  parse_appearance(body, icon, background);
  app.db.run("UPDATE groups_ SET icon = ?, icon_background = ?, version = version + 1 WHERE id = ?", icon,
             background, group);
  json j = {{"id", "group:" + group}, {"groupId", group}, {"groupRoot", true}};
  put_appearance(j, icon, background, std::nullopt);
  return j;
}

// Answers for callers that need to know where a record stands before they change it. Unknown and
// invisible entries both give nullopt. The first flag is true for owners and group members, the
// second for everyone but read-only recipients.
std::optional<RecordRef> entry_ref(App &app, int64_t user, const std::string &id) {
  std::lock_guard lock(app.db.mutex);
  auto row = load_entry(app, id);
  if (!row) return std::nullopt;
  Access a = access_of(app, user, *row);
  if (a == Access::None) return std::nullopt;
  return RecordRef{row->version, row->group_id, a == Access::Owner || a == Access::Group, a != Access::ShareRead};
}

std::optional<RecordRef> folder_ref(App &app, int64_t user, const std::string &id) {
  std::lock_guard lock(app.db.mutex);
  auto f = load_folder(app, id);
  if (!f) return std::nullopt;
  bool ok = (f->owner_id && *f->owner_id == user) || (f->group_id && is_member(app, user, *f->group_id));
  if (!ok) return std::nullopt;
  // Both flags are true because whoever can see a folder can also change it.
  return RecordRef{f->version, f->group_id, true, true};
}

// Looks at the records of all users, unlike entry_ref and folder_ref: an id used by a stranger
// gives nullopt there but counts as taken here. Every table name other than "folders" means
// entries.
bool record_id_taken(App &app, const std::string &table, const std::string &id) {
  std::lock_guard lock(app.db.mutex);
  auto q = app.db.query(table == "folders" ? "SELECT 1 FROM folders WHERE id = ?" : "SELECT 1 FROM entries WHERE id = ?",
                        id);
  return q.step();
}

} // namespace kds
