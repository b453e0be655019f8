#include "server/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/run_command.h"
#include "server/ssh_handles.h"
#include "support/temp_dir.h"

namespace umbervault::server {
namespace {

// The fingerprint is the one OpenSSH shows for the same key, for every key type.
TEST(Fingerprint, EqualsWhatSshKeygenPrints) {
  testing::TempDir dir;
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    const std::string path = dir.file("id_" + type);
    ASSERT_EQ(testing::RunCommand("ssh-keygen -q -t " + type + " -N '' -C '' -f " + path).status, 0);
    const auto listed = testing::RunCommand("ssh-keygen -l -E sha256 -f " + path + ".pub");
    ASSERT_EQ(listed.status, 0);
    // "256 SHA256:xxxx no comment (ED25519)"
    const std::string expected = listed.out.substr(listed.out.find(' ') + 1, 50);

    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file((path + ".pub").c_str(), &raw), SSH_OK);
    const KeyHandle key(raw);
    auto fingerprint = Fingerprint(key.get());
    ASSERT_TRUE(fingerprint) << type;
    EXPECT_EQ(*fingerprint, expected) << type;
    EXPECT_EQ(fingerprint->size(), 50u);
    EXPECT_EQ(fingerprint->find('='), std::string::npos);

    // The private half of the key has the same identity.
    ssh_key privateRaw = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &privateRaw), SSH_OK);
    const KeyHandle privateKey(privateRaw);
    EXPECT_EQ(Fingerprint(privateKey.get()).value_or(""), expected);
  }
}

TEST(Fingerprint, FailsWithoutAKey) { EXPECT_FALSE(Fingerprint(nullptr)); }

}  // namespace
}  // namespace umbervault::server
