/*
 * Writes and deletes a URL scheme's keys under the current user's classes, which takes no
 * administrator rights. Registering and unregistering both check the scheme first, because its
 * text becomes part of a registry path, and both turn a failed status into an error text.
 * Registering again overwrites the same values, so a moved program needs just a second call.
 */
#include "platform/windows/scheme_registration.h"

#include <windows.h>

#include <cctype>

#include "platform/windows/program_path.h"
#include "platform/windows/win32_util.h"

namespace kesto::platform::win32 {

namespace {

std::wstring classes_key(const std::string& scheme) {
  return L"Software\\Classes\\" + widen(scheme);
}

LSTATUS set_string(HKEY parent, const std::wstring& subkey, const wchar_t* name,
                   const std::wstring& value) {
  // The size is in bytes and counts the closing null: three characters give (3 + 1) * 2 = 8.
  return RegSetKeyValueW(parent, subkey.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool valid_scheme(const std::string& scheme) {
  // RFC 3986: a letter, then letters, digits, "+", "-" or ".". Anything else could reach into
  // another key of the user's classes.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

}  // namespace

std::optional<std::string> register_url_scheme(const std::string& scheme,
                                               const std::wstring& program) {
  if (!valid_scheme(scheme)) return "Ungültiges URL-Schema: " + scheme;
  const std::wstring key = classes_key(scheme);
  const std::wstring command = quoted(program) + L" \"%1\"";
  // The braced list makes all four calls, in order, before the loop looks at a status; the first
  // failure is reported, and values already written stay.
  for (LSTATUS status :
       {set_string(HKEY_CURRENT_USER, key, nullptr, L"URL:" + widen(scheme)),
        set_string(HKEY_CURRENT_USER, key, L"URL Protocol", L""),
        set_string(HKEY_CURRENT_USER, key + L"\\DefaultIcon", nullptr, quoted(program) + L",0"),
        set_string(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr, command)}) {
    if (status != ERROR_SUCCESS)
      return "Das URL-Schema konnte nicht registriert werden: " +
             error_text(static_cast<DWORD>(status));
  }
  return std::nullopt;
}

std::optional<std::string> unregister_url_scheme(const std::string& scheme) {
  // Without this check an empty scheme would aim the recursive delete at the Classes key itself.
  if (!valid_scheme(scheme)) return "Ungültiges URL-Schema: " + scheme;
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, classes_key(scheme).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return "Das URL-Schema konnte nicht entfernt werden: " + error_text(static_cast<DWORD>(status));
  return std::nullopt;
}

}  // namespace kesto::platform::win32
