// A second process for the single-instance test: claims the instance named on its command line
// and ends with 0 when it handed its arguments to the primary, 2 when it could not reach it,
// 3 when it became the primary itself, 4 on an error.
#include <windows.h>

#include "platform/single_instance.h"
#include "platform/windows/windows_platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 4;
  kesto::platform::SecondStart start = kesto::platform::current_start(argc, argv);
  kesto::platform::InstanceClaim claim =
      kesto::platform::claim_single_instance(argv[1], start, [](kesto::platform::SecondStart) {});
  if (auto* secondary = std::get_if<kesto::platform::SecondaryStart>(&claim))
    return secondary->handed_off ? 0 : 2;
  if (std::holds_alternative<std::unique_ptr<kesto::platform::PrimaryInstance>>(claim)) return 3;
  return 4;
}
