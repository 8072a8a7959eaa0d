// The host's command table: the commands the documents may call by name through the bridge.
// A command takes a JSON argument object and answers once, with a JSON value or a German message
// text that the page shows unchanged. Argument types are checked by the bridge before a command
// runs, from the command's declared parameters, so a command only sees arguments of the right type.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kesto::bridge {

using Json = nlohmann::json;

// A German message text for the user; the page receives it as the rejection's message.
struct CommandError {
  std::string message;
};

using CommandResult = std::variant<Json, CommandError>;

// Called exactly once with the command's answer. It may be called from any thread; the bridge
// delivers the answer to the page on the main thread.
using Reply = std::function<void(CommandResult)>;

// The argument types the bridge checks before a command runs.
enum class ArgType { Boolean, String, StringOrNull, Object };

struct Param {
  std::string name;
  ArgType type;
};

// How a command runs: on the main thread inside the bridge's dispatch (one at a time), or as a
// task on a worker thread (the command itself must not touch the main thread's objects).
enum class RunOn { MainThread, Worker };

struct Command {
  std::vector<Param> params;
  RunOn run_on = RunOn::MainThread;
  std::function<void(const Json& args, Reply reply)> handler;
};

class CommandTable {
 public:
  void add(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }
  const Command* find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
  }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace kesto::bridge
