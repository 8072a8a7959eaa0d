// What the main window's web view is built from: where it keeps its storage, how it gets its
// documents, which scripts it injects and where bridge messages go.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_server.h"

namespace kesto::platform {

struct UserScript {
  bool isolated_world;  // the bridge's own world instead of the page's
  std::string_view source;
};

// One answer to one bridge message: a JSON text, or a German message text for the rejection.
using BridgeAnswer = std::function<void(bool ok, const std::string& value)>;

struct WebViewSetup {
  std::string scheme;    // of the private origin, e.g. "kesto-app"
  std::string host;      // of the private origin, e.g. "localhost"
  std::filesystem::path data_dir;  // persistent storage (local storage, offline copy)
  std::filesystem::path cache_dir;
  // Answers a request for the private origin from the path part of its URL.
  std::function<std::optional<documents::Response>(std::string_view path)> serve;
  std::vector<UserScript> scripts;  // in injection order, top frame only, before page scripts
  std::string world;                // name of the bridge's isolated world
  std::string message_handler;      // name of the message handler registered in that world
  // A bridge message: the relay's envelope, the URL the web view shows, and the answer callback.
  std::function<void(const std::string& envelope, const std::string& document_url,
                     BridgeAnswer answer)>
      on_message;
  bool devtools = false;
  // Certificates (PEM files) trusted for exactly these hosts, besides the system store.
  std::vector<std::pair<std::string, std::string>> trusted_certificates;  // host, file
  bool console_to_stderr = false;  // the page's console messages on stderr (test hosts)
  // Each time a page has finished loading (or failed to), on the main thread.
  std::function<void()> on_loaded;
};

}  // namespace kesto::platform
