/*
 * Turns a SecondStart into one length-prefixed message and back. The put helpers append to a
 * string, and the take helpers cut the same fields off the front of a view in the same order, so
 * encode and decode must change together. decode keeps no state: a caller with a partial message
 * passes the whole buffer again once more bytes have arrived.
 */
#include "platform/linux/handoff_message.h"

#include <algorithm>
#include <cstdint>

namespace kesto::platform::handoff {
namespace {

constexpr std::string_view kMagic = "KSI1";
constexpr std::size_t kHeader = 8;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Consumes from the front of `in`; false when it runs short.
bool take_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take_string(std::string_view& in, std::string& s) {
  std::uint32_t n = 0;
  if (!take_u32(in, n) || n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

}  // namespace

std::optional<std::string> encode(const SecondStart& start) {
  // Each string costs its bytes plus a 4-byte count. With argv {"a"}, cwd "/" and no token this
  // gives 4 + 5 + 4 + 5 = 18, so the message is 26 bytes with the header.
  std::size_t size = 4 + (4 + start.cwd.size()) + (4 + start.activation_token.size());
  for (const auto& a : start.argv) size += 4 + a.size();
  if (size > kMaxBody) return std::nullopt;
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(size));
  put_u32(out, static_cast<std::uint32_t>(start.argv.size()));
  for (const auto& a : start.argv) put_string(out, a);
  put_string(out, start.cwd);
  put_string(out, start.activation_token);
  return out;
}

Decoded decode(std::string_view bytes) {
  Decoded d;
  // A wrong magic is known as soon as its first differing byte arrives.
  if (bytes.substr(0, kMagic.size()) != kMagic.substr(0, std::min(bytes.size(), kMagic.size()))) {
    d.status = Status::Invalid;
    return d;
  }
  if (bytes.size() < kHeader) return d;
  std::string_view header = bytes.substr(kMagic.size(), 4);
  std::uint32_t length = 0;
  take_u32(header, length);
  if (length > kMaxBody) {
    d.status = Status::Invalid;
    return d;
  }
  // Subtracting the header cannot wrap, since shorter input has already returned as Incomplete.
  if (bytes.size() - kHeader < length) return d;

  std::string_view body = bytes.substr(kHeader, length);
  std::uint32_t argc = 0;
  // The body is all here, so a field that runs short can't be cured by more bytes: every early
  // return below means Invalid.
  d.status = Status::Invalid;
  // Each string needs at least its 4-byte count, which bounds argc before resize allocates. With
  // 14 bytes left, argc may be at most 3.
  if (!take_u32(body, argc) || argc > body.size() / 4) return d;
  d.start.argv.resize(argc);
  for (auto& a : d.start.argv)
    if (!take_string(body, a)) return d;
  if (!take_string(body, d.start.cwd) || !take_string(body, d.start.activation_token) ||
      !body.empty())
    return d;
  d.status = Status::Complete;
  d.size = kHeader + length;
  return d;
}

}  // namespace kesto::platform::handoff
