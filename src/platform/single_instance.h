// One running instance per user: the first start becomes the primary; a later start hands its
// arguments and working directory to the primary and ends with status 0.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kesto::platform {

// What a later start hands to the primary.
struct SecondStart {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
  // The desktop's token for bringing our window to the foreground on behalf of the later start
  // (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of that start); empty when it had none. The primary
  // passes it on when it presents the window, so the focus request is honoured.
  std::string activation_token;
};

// Held by the primary for as long as the process runs; dropping it ends the hand-off.
class PrimaryInstance {
 public:
  virtual ~PrimaryInstance() = default;
};

// This start found (or tried to reach) a primary: it must end with status 0. handed_off is false
// when the primary could not be reached in time; the start is then lost.
struct SecondaryStart {
  bool handed_off;
};

struct SingleInstanceTiming {
  int attempts = 40;                                 // looks for the primary up to this often
  std::chrono::milliseconds interval{25};            // apart
  std::chrono::milliseconds accept_timeout{10'000};  // for the primary to take the hand-off
};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, SecondaryStart, std::string>;

// Becomes the primary instance of app_id for this user, or hands `start` to the running primary.
// As primary, each later start is delivered to on_second_start on the GLib main loop of the
// calling thread (the default main context), one at a time, once that loop runs. Blocks for at most
// attempts × interval + accept_timeout. The third alternative is a German error text when the
// hand-off place cannot be set up safely; the caller then runs on its own.
InstanceClaim claim_single_instance(const std::string& app_id, const SecondStart& start,
                                    std::function<void(SecondStart)> on_second_start,
                                    SingleInstanceTiming timing = {});

// This process's own start: its arguments, working directory and activation token.
SecondStart current_start(int argc, char** argv);

}  // namespace kesto::platform
