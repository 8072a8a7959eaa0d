// The conventional questions to the program: "--help" and "--version" are answered on standard
// output with status 0, by the real executable in an empty environment (no display, no session
// bus, so it cannot have opened a window or reached a running instance). Every other command line
// starts the program as before.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "host/launch.h"

namespace kesto::host {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the product executable with one argument and nothing in its environment.
Outcome run_kesto(const std::string& argument) {
  const std::string command = "env -i '" KESTO_BIN "' '" + argument + "' 2>/dev/null";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.out.append(buffer, n);
  const int raw = pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

TEST(CommandLine, VersionAndHelpAnswerWithoutADisplay) {
  const Outcome version = run_kesto("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kesto " + std::string(config::identity().version) + "\n");

  const Outcome help = run_kesto("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Aufruf: kesto [--background | kesto://…]\n", 0), 0u) << help.out;
  for (const char* option :
       {"\n  --background ", "\n  kesto://… ", "\n  --help ", "\n  --version "})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(CommandLine, OnlyTheExactQuestionAsTheOnlyArgumentIsAnswered) {
  EXPECT_TRUE(informational_answer({"kesto", "--help"}, "1.2.3", "kesto"));
  EXPECT_EQ(informational_answer({"kesto", "--version"}, "1.2.3", "kesto"), "kesto 1.2.3\n");
  const std::vector<std::vector<std::string>> starts = {
      {"kesto"},
      {"kesto", "--background"},
      {"kesto", "--Help"},
      {"kesto", "--version=1"},
      {"kesto", "--help", "--background"},
      {"kesto", "kesto://auth/callback?code=--help"},
      {"--help"},  // the program path is no argument
  };
  for (const auto& argv : starts)
    EXPECT_EQ(informational_answer(argv, "1.2.3", "kesto"), std::nullopt) << argv.back();
}

}  // namespace
}  // namespace kesto::host
