// The wire format of the single-instance hand-off: one message from a later start to the primary.
//
//   "KSI1"  u32 body length  | body: u32 argc, argc strings, cwd, activation token
//
// Integers are little-endian; a string is a u32 byte count and the bytes (no terminator, no
// encoding check: arguments and paths are whatever the system gave us). The body is bounded so
// that nobody on the socket can make the primary hold an unbounded buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace kesto::platform::handoff {

inline constexpr std::size_t kMaxBody = 1 << 20;
inline constexpr char kAccepted = 'K';  // the primary's one-byte answer

// The whole message; nullopt when it would exceed kMaxBody.
std::optional<std::string> encode(const SecondStart& start);

enum class Status { Incomplete, Complete, Invalid };

struct Decoded {
  Status status = Status::Incomplete;
  SecondStart start;     // set with Complete
  std::size_t size = 0;  // bytes of the message with Complete
};

// Reads one message from the start of `bytes`, which may hold only a part of it so far. Invalid is
// final: the sender broke the format (wrong magic, oversized, inconsistent lengths).
Decoded decode(std::string_view bytes);

}  // namespace kesto::platform::handoff
