// The constant application context: configuration, document server with its policy, and the
// bridge's injected scripts. Built once at start-up, read-only afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "config/app_config.h"
#include "documents/document_server.h"

namespace kesto::host {

struct AppContext {
  config::Identity identity;
  config::WindowConfig window;
  config::Endpoints endpoints;
  config::DeepLinkConfig deep_link;
  std::string content_security_policy;
  documents::DocumentServer documents;
};

// nullopt when the context cannot be built (a table without /index.html, missing bridge scripts).
std::optional<AppContext> build_app_context(std::span<const documents::Document> table);

}  // namespace kesto::host
