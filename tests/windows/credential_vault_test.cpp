// The Credential Manager vault through the real CredReadW/CredWriteW/CredDeleteW.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/credential_vault.h"
#include "win_test_support.h"

namespace kesto {
namespace {

using platform::VaultStatus;

TEST(CredentialVault, RoundTripReplaceDeleteAndNotFound) {
  auto vault = platform::make_system_credential_vault();
  const std::string target = wintest::unique_name("app.kesto.test/session/https://127.0.0.1:8443");

  EXPECT_EQ(vault->read(target).status, VaultStatus::NotFound);
  EXPECT_EQ(vault->remove(target), VaultStatus::NotFound);

  // Any bytes, kept exactly: a NUL, non-ASCII text and bytes that are no UTF-8.
  const std::string first("tok\0en ü \xff\xfe", 12);
  ASSERT_EQ(vault->write(target, first), VaultStatus::Ok);
  platform::VaultRead read = vault->read(target);
  EXPECT_EQ(read.status, VaultStatus::Ok);
  EXPECT_EQ(read.secret, first);

  ASSERT_EQ(vault->write(target, "second"), VaultStatus::Ok);
  EXPECT_EQ(vault->read(target).secret, "second");

  // The record other programs see: a generic credential persisted on the local machine, with
  // the token's bytes and nothing else.
  PCREDENTIALW raw = nullptr;
  const std::wstring wide(target.begin(), target.end());
  ASSERT_TRUE(CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(raw->CredentialBlobSize, 6u);
  EXPECT_EQ(raw->UserName, nullptr);
  EXPECT_EQ(raw->Comment, nullptr);
  CredFree(raw);

  EXPECT_EQ(vault->remove(target), VaultStatus::Ok);
  EXPECT_EQ(vault->read(target).status, VaultStatus::NotFound);
  EXPECT_EQ(vault->remove(target), VaultStatus::NotFound);
}

TEST(CredentialVault, TargetsAreSeparate) {
  auto vault = platform::make_system_credential_vault();
  const std::string a = wintest::unique_name("kesto-a"), b = wintest::unique_name("kesto-b");
  ASSERT_EQ(vault->write(a, "one"), VaultStatus::Ok);
  EXPECT_EQ(vault->read(b).status, VaultStatus::NotFound);
  EXPECT_EQ(vault->remove(a), VaultStatus::Ok);
}

}  // namespace
}  // namespace kesto
