// The host with the product's page and a benchmark script joined to its end (bench/webkit/):
// the search keystroke measured in the real engine. The page's console goes to stdout, where the
// script prints its result. Used by bench/keystroke-bench.js.
#include "host/startup.h"
#include "platform/linux/linux_platform.h"

namespace kesto::documents {
std::span<const Document> keystroke_bench_document_table();
}

int main(int argc, char** argv) {
  kesto::host::HostOptions options;
  options.documents = kesto::documents::keystroke_bench_document_table();
  options.console_to_stderr = true;
  return kesto::host::run(argc, argv, kesto::platform::linux_platform(), options);
}
