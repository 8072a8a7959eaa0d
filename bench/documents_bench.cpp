// Serving the largest embedded document: lookup (with the fallbacks) plus Brotli decoding.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "documents/document_server.h"
#include "documents/document_table.h"

namespace {

// Times two paths over the embedded table: a full serve() of the entry with the greatest size, and
// a bare lookup of one fixed key. The entry is chosen by scanning the table, so the benchmark
// follows whatever was embedded. The table must hold at least one entry, because the scan's result
// is dereferenced.
const kesto::documents::Document& largest() {
  auto table = kesto::documents::document_table();
  return *std::max_element(table.begin(), table.end(),
                           [](const auto& a, const auto& b) { return a.size < b.size; });
}

void LookupAndDecodeLargest(benchmark::State& state) {
  const auto& doc = largest();
  kesto::documents::DocumentServer server(kesto::documents::document_table(), "default-src 'self'");
  // Server and path are built ahead of the loop, so their construction stays out of the measured
  // time.
  const std::string path(doc.key);
  for (auto _ : state) {
    auto response = server.serve(path);
    benchmark::DoNotOptimize(response);
  }
  state.SetLabel(std::string(doc.key) + " " + std::to_string(doc.size) + " B, " +
                 std::to_string(doc.compressed.size()) + " B compressed");
}
BENCHMARK(LookupAndDecodeLargest)->Unit(benchmark::kMicrosecond);

void LookupOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kesto::documents::find_document("/styles.css"));
}
BENCHMARK(LookupOnly);

}  // namespace
