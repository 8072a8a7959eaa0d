/*
 * Reads an argument list whose first element is the program path. Informational answers and
 * callback links need exactly two elements, so one extra argument makes either return nothing,
 * while the background flag is found at any later position. The link and flag checks serve this
 * process's own start as well as arguments handed over by a later one.
 */
#include "host/launch.h"

#include <algorithm>

#include "config/url.h"
#include "session/session_store.h"

namespace kesto::host {

bool has_background_flag(const std::vector<std::string>& argv) {
  // The size test comes first because begin() + 1 on an empty list would be undefined.
  return argv.size() > 1 && std::find(argv.begin() + 1, argv.end(), "--background") != argv.end();
}

std::optional<std::string> informational_answer(const std::vector<std::string>& argv,
                                                std::string_view version, std::string_view scheme,
                                                const std::vector<ExtraOption>& extra) {
  if (argv.size() != 2) return std::nullopt;
  if (argv[1] == "--version") return "kesto " + std::string(version) + "\n";
  if (argv[1] != "--help") return std::nullopt;
  const std::string link = std::string(scheme) + "://…";
  // One line per option, the descriptions in one column (widths counted in characters).
  auto line = [](std::string_view option, std::string_view what) {
    std::size_t width = 0;
    // Continuation bytes (10xxxxxx) are skipped, so the three bytes of "…" add one to the width.
    for (char c : option) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // "--help" has 6 characters and gets 9 spaces; from 15 on it is one space, which also keeps
    // the unsigned subtraction from wrapping.
    return "  " + std::string(option) + std::string(width < 15 ? 15 - width : 1, ' ') +
           std::string(what) + "\n";
  };
  std::string text = "Aufruf: kesto [--background | " + link + "]\n";
  text += "Kesto: vertrauliche Einträge vom Kesto-Server, am Desktop zur Hand.\n\n";
  text += line("--background", "ohne Fenster starten (Symbol im Infobereich, Tastenkürzel)");
  text += line(link, "den Anmelde-Rückruf an das laufende Kesto übergeben");
  text += line("--help", "diese Hilfe zeigen");
  text += line("--version", "die Version zeigen");
  for (const ExtraOption& option : extra) text += line(option.option, option.what);
  return text;
}

std::optional<std::string> callback_link(const std::vector<std::string>& argv,
                                         std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  // The link becomes a JSON text for the page; bytes that are no UTF-8 cannot, and no sign-in
  // callback of ours carries them.
  if (!session::is_valid_utf8(argv[1])) return std::nullopt;
  auto url = config::parse_url(argv[1]);
  if (!url || url->scheme != scheme) return std::nullopt;
  return argv[1];
}

}  // namespace kesto::host
