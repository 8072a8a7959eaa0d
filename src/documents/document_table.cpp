/*
 * Looks up documents by binary search, so the table must be sorted by key in ascending order. The
 * result points into the table, or is null for an absent key.
 */
#include "documents/document_table.h"

#include <algorithm>

namespace kesto::documents {

const Document* find_document(std::span<const Document> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Document& d, std::string_view k) { return d.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

const Document* find_document(std::string_view key) {
  return find_document(document_table(), key);
}

}  // namespace kesto::documents
