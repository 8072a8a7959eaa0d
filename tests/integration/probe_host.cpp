// A test-only host: the real start-up, window, web view and bridge, with the probe documents in
// place of the product's, a few probe commands, and an open-URL that records instead of starting
// a browser. Findings go to stdout as "PROBE <key> <json>" and "OPENED <url>" lines.
#include <cstdio>
#include <iostream>
#include <mutex>

#include "host/startup.h"
#include "platform/linux/linux_platform.h"

namespace kesto::documents {
std::span<const Document> probe_document_table();
}

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

class RecordingOpener final : public kesto::platform::UrlOpener {
 public:
  bool open(const std::string& url) override {
    say("OPENED " + url);
    return true;
  }
};

void add_probe_commands(kesto::bridge::CommandTable& table) {
  using namespace kesto::bridge;
  table.add("probe_report",
            {{{"text", ArgType::String}}, RunOn::MainThread, [](const Json& args, Reply reply) {
               say("PROBE " + args["text"].get<std::string>());
               reply(Json(nullptr));
             }});
  table.add("probe_echo", {{{"value", ArgType::Object}},
                           RunOn::Worker,
                           [](const Json& args, Reply reply) { reply(args["value"]); }});
  table.add("probe_fail", {{}, RunOn::MainThread, [](const Json&, Reply reply) {
                             reply(CommandError{"Das hat nicht geklappt: „Prüfung“."});
                           }});
}

}  // namespace

int main(int argc, char** argv) {
  auto platform = kesto::platform::linux_platform();
  platform.url_opener = [] { return std::make_unique<RecordingOpener>(); };
  kesto::host::HostOptions options;
  options.documents = kesto::documents::probe_document_table();
  options.extra_commands = add_probe_commands;
  options.console_to_stderr = true;
  return kesto::host::run(argc, argv, platform, options);
}
