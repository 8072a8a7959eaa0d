// The program's start: the facilities, the application context, the single-instance hand-off,
// the event loop with the main window, and the setup routine.
#pragma once

#include <functional>
#include <span>

#include "bridge/command.h"
#include "documents/document_table.h"
#include "platform/platform.h"

namespace kesto::host {

struct HostOptions {
  std::span<const documents::Document> documents = documents::document_table();
  // Test hosts add commands of their own here; the product adds none.
  std::function<void(bridge::CommandTable&)> extra_commands;
  bool console_to_stderr = false;
};

// Runs the program; returns the process's exit status.
int run(int argc, char** argv, const platform::Platform& platform, HostOptions options = {});

}  // namespace kesto::host
