// The sync endpoint: one queued offline change at a time. The record's current syncVersion must be
// the version the change was made against (for a favourite too), and an operationId is applied once only — a change the
// client sends again after an interrupted answer gets the first answer again.
#include "app.h"

namespace kds {

namespace {

ApiError invalid_operation() { return ApiError(400, "KESTO_INVALID_OPERATION", "Ungültige Offline-Änderung."); }

ApiError conflict(bool entry) {
  return ApiError(409, "KESTO_CONFLICT",
                  std::string("Konflikt: ") + (entry ? "Dieser Eintrag" : "Dieser Ordner") +
                      " wurde inzwischen auf einem anderen Weg geändert. Bitte lade die Daten neu oder verwirf die "
                      "Offline-Änderungen.");
}

ApiError gone(bool entry) {
  return ApiError(409, "KESTO_CONFLICT",
                  std::string("Konflikt: ") + (entry ? "Dieser Eintrag" : "Dieser Ordner") +
                      " wurde inzwischen gelöscht. Bitte verwirf die Offline-Änderungen.");
}

} // namespace

json apply_sync(App &app, int64_t user, const json &op) {
  if (!op.is_object()) throw ApiError(400, "KESTO_INVALID_BODY", "Ungültige Anfrage: JSON-Objekt erwartet.");
  auto text = [&](const char *key) -> std::string {
    if (!op.contains(key) || !op[key].is_string()) throw invalid_operation();
    return op[key].get<std::string>();
  };
  std::string operation_id = text("operationId");
  if (operation_id.empty() || operation_id.size() > 100) throw invalid_operation();
  std::string id = text("id");
  std::string kind = text("kind");
  std::string action = text("action");
  std::optional<std::string> group;
  if (op.contains("groupId") && !op["groupId"].is_null()) {
    if (!op["groupId"].is_string()) throw invalid_operation();
    group = op["groupId"].get<std::string>();
  }
  json expected = op.value("expectedVersion", json(nullptr));
  json value = op.value("value", json(nullptr));
  bool entry = kind == "entry";
  if (kind != "entry" && kind != "folder") throw invalid_operation();
  if (action != "put" && action != "delete" && action != "favorite") throw invalid_operation();
  if (action == "favorite" && !entry) throw invalid_operation();
  if (action != "delete" && !value.is_object()) throw invalid_operation();
  if (!valid_id(id)) throw ApiError(400, "KESTO_INVALID_ID", "Ungültige Kennung.");

  std::lock_guard lock(app.db.mutex);
  {
    auto q = app.db.query("SELECT answer FROM sync_operations WHERE user_id = ? AND operation_id = ?", user,
                          operation_id);
    if (q.step()) return json::parse(q.text(0));
  }

  auto ref = entry ? entry_ref(app, user, id) : folder_ref(app, user, id);
  json answer;
  if (ref && ref->group_id != group)
    throw ApiError(409, "KESTO_CROSS_SCOPE",
                   "Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.");
  if (action == "put") {
    if (!ref) {
      if (!expected.is_null()) throw gone(entry);
      if (record_id_taken(app, entry ? "entries" : "folders", id))
        throw ApiError(409, "KESTO_ID_TAKEN", "Diese Kennung ist bereits vergeben.");
      json created = entry ? create_entry(app, user, value, group, id) : create_folder(app, user, value, group, id);
      answer = {{"syncVersion", created["syncVersion"]}};
    } else {
      if (expected != json(ref->version)) throw conflict(entry);
      json updated = entry ? update_entry(app, user, id, value, group) : update_folder(app, user, id, value, group);
      answer = {{"syncVersion", updated["syncVersion"]}};
    }
  } else if (action == "delete") {
    if (!ref) {
      // Already gone: what the change asked for is done.
      answer = {{"syncVersion", nullptr}};
    } else {
      if (!expected.is_null() && expected != json(ref->version)) throw conflict(entry);
      if (entry) delete_entry(app, user, id, group);
      else delete_folder(app, user, id, group);
      answer = {{"syncVersion", nullptr}};
    }
  } else {
    if (!ref) throw gone(true);
    // A favourite is personal and leaves the record's version as it is, but it was set on the
    // record as the client knew it: a client that is told the current version after a change it
    // never saw would send its next change of that record against it and overwrite that change.
    if (!expected.is_null() && expected != json(ref->version)) throw conflict(entry);
    set_favorite(app, user, id, value, group);
    answer = {{"syncVersion", ref->version}};
  }
  answer["operationId"] = operation_id;
  answer["id"] = id;
  app.db.run("INSERT INTO sync_operations(user_id, operation_id, answer, applied_at) VALUES (?, ?, ?, ?)", user,
             operation_id, answer.dump(), app.now());
  return answer;
}

} // namespace kds
