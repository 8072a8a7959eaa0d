/*
 * Collects the hash_source of each injected script, in the order injected_scripts() lists them.
 */
#include "bridge/injected_scripts.h"

namespace kesto::bridge {

std::vector<std::string_view> injected_script_hashes() {
  std::vector<std::string_view> out;
  for (const auto& script : injected_scripts()) out.push_back(script.hash_source);
  return out;
}

}  // namespace kesto::bridge
