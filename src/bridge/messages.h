// The German texts the bridge answers with when it refuses or cannot carry out a request.
#pragma once

#include <string>
#include <string_view>

namespace kesto::bridge {

// Covers a wrong sender, a missing grant, an unknown operation, a bad event name and a disallowed
// URL alike, so the text does not tell which check failed.
inline constexpr std::string_view kPermissionDenied = "Diese Aktion ist nicht erlaubt.";
inline constexpr std::string_view kMalformedRequest = "Ungültige Anfrage an die App.";
inline constexpr std::string_view kRequestTooDeep =
    "Ungültige Anfrage an die App: zu tief verschachtelt.";
inline constexpr std::string_view kOpenUrlFailed =
    "Die Adresse konnte nicht im Browser geöffnet werden.";
inline constexpr std::string_view kClipboardFailed = "Die Zwischenablage ist nicht verfügbar.";
inline constexpr std::string_view kCommandFailed = "Die Aktion ist unerwartet fehlgeschlagen.";

inline std::string unknown_command(std::string_view name) {
  return "Unbekannter Befehl „" + std::string(name) + "“.";
}

// `param` may also be a path such as "preferences.shortcut", or "args" when the arguments as a
// whole are not an object.
inline std::string invalid_argument(std::string_view command, std::string_view param) {
  return "Ungültiges Argument „" + std::string(param) + "“ für „" + std::string(command) + "“.";
}

}  // namespace kesto::bridge
