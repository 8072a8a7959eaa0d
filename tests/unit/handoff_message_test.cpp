// The hand-off message between a later start and the primary: what goes in comes out, a message
// that arrives in pieces is recognised only when whole, and broken or hostile input is refused
// without reading past the bytes that are there.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/linux/handoff_message.h"

using kesto::platform::SecondStart;
namespace handoff = kesto::platform::handoff;

namespace {

std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string frame(const std::string& body) {
  return "KSI1" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

void expect_same(const SecondStart& a, const SecondStart& b) {
  EXPECT_EQ(a.argv, b.argv);
  EXPECT_EQ(a.cwd, b.cwd);
  EXPECT_EQ(a.activation_token, b.activation_token);
}

}  // namespace

TEST(HandoffMessage, RoundTripsWhateverTheSystemGaveUs) {
  const SecondStart cases[] = {
      {{"/usr/bin/kesto"}, "/home/anna", ""},
      {{"/usr/bin/kesto", "kesto://auth/callback?code=a%20b&state=x", "--background"},
       "/home/jürgen/Übersicht",
       "gnome-shell/kesto/1234-0-host_TIME42"},
      {{"", std::string("\xff\xfe not utf-8", 13), std::string(70000, 'a')}, "", "t"},
      {{}, "/", ""},
  };
  for (const auto& start : cases) {
    auto message = handoff::encode(start);
    ASSERT_TRUE(message);
    auto decoded = handoff::decode(*message);
    ASSERT_EQ(decoded.status, handoff::Status::Complete);
    EXPECT_EQ(decoded.size, message->size());
    expect_same(decoded.start, start);
  }
}

TEST(HandoffMessage, IsCompleteOnlyOnceEveryByteArrived) {
  const SecondStart start{{"/usr/bin/kesto", "--background"}, "/tmp", "tok"};
  const std::string message = *handoff::encode(start);
  for (std::size_t n = 0; n < message.size(); ++n)
    ASSERT_EQ(handoff::decode(message.substr(0, n)).status, handoff::Status::Incomplete) << n;
  // Bytes after the message (a client that keeps talking) do not disturb it.
  auto decoded = handoff::decode(message + "more");
  ASSERT_EQ(decoded.status, handoff::Status::Complete);
  EXPECT_EQ(decoded.size, message.size());
  expect_same(decoded.start, start);
}

TEST(HandoffMessage, RefusesBrokenMessages) {
  const std::string good_body = u32(1) + u32(1) + "a" + u32(0) + u32(0);
  ASSERT_EQ(handoff::decode(frame(good_body)).status, handoff::Status::Complete);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong magic, known from the first byte", "X"},
      {"wrong magic", "KSI2" + u32(0)},
      {"a request line", "GET / HTTP/1.1\r\n\r\n"},
      {"body longer than allowed", "KSI1" + u32(handoff::kMaxBody + 1)},
      {"body length at the 32-bit limit", "KSI1" + u32(0xffffffff)},
      {"empty body", frame("")},
      {"more arguments than the body can hold", frame(u32(0x40000000) + u32(0) + u32(0))},
      {"string runs past the body", frame(u32(1) + u32(100) + "a" + u32(0) + u32(0))},
      {"token missing", frame(u32(1) + u32(1) + "a" + u32(0))},
      {"bytes left inside the body", frame(good_body + "x")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handoff::decode(c.bytes).status, handoff::Status::Invalid) << c.what;
}

TEST(HandoffMessage, EncodeRefusesWhatThePrimaryWouldRefuse) {
  SecondStart huge{{"/usr/bin/kesto", std::string(handoff::kMaxBody, 'x')}, "/", ""};
  EXPECT_FALSE(handoff::encode(huge));
}

TEST(HandoffMessage, SurvivesRandomBytes) {
  std::mt19937 rng(7);
  const std::string valid = *handoff::encode({{"/usr/bin/kesto", "x"}, "/", "t"});
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = valid;
    // Change a few bytes behind the magic of a valid message, and cut it somewhere: any answer
    // is fine except a crash or a message that claims more bytes than there are.
    for (int k = 0; k < 3; ++k) bytes[4 + rng() % (bytes.size() - 4)] = static_cast<char>(rng());
    bytes.resize(rng() % (bytes.size() + 1));
    auto decoded = handoff::decode(bytes);
    if (decoded.status == handoff::Status::Complete) EXPECT_LE(decoded.size, bytes.size());
  }
}
