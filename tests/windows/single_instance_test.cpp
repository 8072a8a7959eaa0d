// One instance per user between two real processes: the test is the primary, the peer program
// a later start that hands over its arguments and working directory.
#include <windows.h>
#include <sddl.h>

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "platform/windows/win32_util.h"
#include "win_test_support.h"

namespace kesto {
namespace {

std::wstring peer_path() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"" KESTO_PEER_EXE;
}

// Starts the peer with the arguments in `dir` and waits for its end; its exit code.
struct Peer {
  PROCESS_INFORMATION info{};
  bool start(const std::string& app_id, const std::wstring& extra, const std::wstring& dir) {
    std::wstring command = L"\"" + peer_path() + L"\" " + platform::win32::widen(app_id) + L" " + extra;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.c_str(), &si, &info) != FALSE;
  }
  bool ended() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD code() const {
    DWORD c = 99;
    GetExitCodeProcess(info.hProcess, &c);
    return c;
  }
  ~Peer() {
    if (info.hProcess) CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
  }
};

TEST(SingleInstance, SecondProcessHandsOverAndEndsWithZero) {
  const std::string app_id = wintest::unique_name("app.kesto.test");
  std::optional<platform::SecondStart> received;
  platform::InstanceClaim claim = platform::claim_single_instance(
      app_id, platform::current_start(0, nullptr),
      [&](platform::SecondStart start) { received = std::move(start); });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::PrimaryInstance>>(claim));

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Peer peer;
  ASSERT_TRUE(peer.start(app_id, L"\"kesto://auth/callback?code=ä b\" --background", temp));
  // The primary delivers from its message loop, which this test pumps.
  ASSERT_TRUE(wintest::pump_until([&] { return received.has_value() && peer.ended(); }));
  EXPECT_EQ(peer.code(), 0u);
  ASSERT_EQ(received->argv.size(), 4u);
  EXPECT_EQ(received->argv[2], "kesto://auth/callback?code=ä b");
  EXPECT_EQ(received->argv[3], "--background");
  std::wstring cwd(temp);
  while (!cwd.empty() && (cwd.back() == L'\\' || cwd.back() == L'/')) cwd.pop_back();
  EXPECT_EQ(received->cwd, platform::win32::narrow(cwd));

  // Once the primary is gone, the next start is the primary itself.
  claim = std::string();
  Peer next;
  ASSERT_TRUE(next.start(app_id, L"", temp));
  ASSERT_TRUE(wintest::pump_until([&] { return next.ended(); }));
  EXPECT_EQ(next.code(), 3u);
}

// Any program on the desktop may send the hand-off window WM_COPYDATA; without the key that only
// the primary's own user can read, a hand-off (here: a forged sign-in callback) is refused.
TEST(SingleInstance, RefusesAHandOffWithoutTheUsersKey) {
  const std::string app_id = wintest::unique_name("app.kesto.test");
  std::vector<platform::SecondStart> received;
  platform::InstanceClaim claim = platform::claim_single_instance(
      app_id, {}, [&](platform::SecondStart start) { received.push_back(std::move(start)); });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::PrimaryInstance>>(claim));

  const std::wstring prefix = platform::win32::widen(app_id) + L"-";
  HWND target = nullptr;
  for (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, L"KestoMessageWindow", nullptr); hwnd;
       hwnd = FindWindowExW(HWND_MESSAGE, hwnd, L"KestoMessageWindow", nullptr)) {
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    if (std::wstring(title).rfind(prefix, 0) == 0) target = hwnd;
  }
  ASSERT_NE(target, nullptr);

  const std::string key(64, 'a');
  for (const std::string& payload :
       {std::string(R"({"argv":["kesto.exe","kesto://auth/callback?code=x"],"cwd":"C:\"})"),
        R"({"argv":["kesto.exe","kesto://auth/callback?code=x"],"cwd":"C:\","key":")" + key +
            R"("})"}) {
    COPYDATASTRUCT data{0x4b53544f, static_cast<DWORD>(payload.size()),
                        const_cast<char*>(payload.data())};
    EXPECT_EQ(SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), FALSE)
        << payload;
  }
  // A real later start still gets through, and it is the only one delivered.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Peer peer;
  ASSERT_TRUE(peer.start(app_id, L"--background", temp));
  ASSERT_TRUE(wintest::pump_until([&] { return !received.empty() && peer.ended(); }));
  EXPECT_EQ(peer.code(), 0u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].argv.back(), "--background");
}

// The name of the lock, the key and the hand-off window, as a primary of this user makes them.
std::wstring instance_name(const std::string& app_id) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
  std::wstring name = platform::win32::widen(app_id) + L"-" + sid;
  LocalFree(sid);
  return name;
}

// A start that comes while the primary is ending (its lock still held, its window refusing) is
// not lost: once the lock is free, that start is the primary.
TEST(SingleInstance, AStartWhileThePrimaryEndsTakesItsPlace) {
  const std::string app_id = wintest::unique_name("app.kesto.test");
  const std::wstring name = instance_name(app_id);
  HANDLE lock = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  ASSERT_NE(lock, nullptr);
  HANDLE key = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32,
                                  (L"Local\\" + name + L"-key").c_str());
  ASSERT_NE(key, nullptr);
  bool asked = false;
  // The ending primary: asked to take a start, it lets go of everything and says no.
  platform::win32::MessageWindow ending(
      [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_COPYDATA) return std::nullopt;
        asked = true;
        CloseHandle(std::exchange(lock, nullptr));
        CloseHandle(std::exchange(key, nullptr));
        return FALSE;
      },
      name.c_str());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Peer peer;
  ASSERT_TRUE(peer.start(app_id, L"--background", temp));
  ASSERT_TRUE(wintest::pump_until([&] { return peer.ended(); }));
  EXPECT_TRUE(asked);
  EXPECT_EQ(peer.code(), 3u);
  if (lock) CloseHandle(lock);
  if (key) CloseHandle(key);
}

TEST(SingleInstance, InstancesOfOtherApplicationsAreSeparate) {
  const std::string app_id = wintest::unique_name("app.kesto.one");
  platform::InstanceClaim claim =
      platform::claim_single_instance(app_id, {}, [](platform::SecondStart) {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::PrimaryInstance>>(claim));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Peer peer;
  ASSERT_TRUE(peer.start(app_id + ".other", L"", temp));
  ASSERT_TRUE(wintest::pump_until([&] { return peer.ended(); }));
  EXPECT_EQ(peer.code(), 3u);
}

}  // namespace
}  // namespace kesto
