/*
 * Gathers configuration, content policy and document server into one context, once the start page
 * and the script hashes are known to be present.
 */
#include "host/app_context.h"

#include "bridge/injected_scripts.h"
#include "config/content_policy.h"

namespace kesto::host {

std::optional<AppContext> build_app_context(std::span<const documents::Document> table) {
  // The document server's last fallback; without it an unmatched path would get no document.
  if (!documents::find_document(table, "/index.html")) return std::nullopt;
  auto hashes = bridge::injected_script_hashes();
  if (hashes.empty()) return std::nullopt;
  std::string policy = config::content_policy_text(config::endpoints(), hashes);
  return AppContext{
      .identity = config::identity(),
      .window = config::main_window(),
      .endpoints = config::endpoints(),
      .deep_link = config::deep_link(),
      .content_security_policy = policy,
      .documents = documents::DocumentServer(table, policy),
  };
}

}  // namespace kesto::host
