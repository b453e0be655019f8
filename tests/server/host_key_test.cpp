#include "server/host_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/fingerprint.h"
#include "server/run_command.h"
#include "support/temp_dir.h"

namespace umbervault::server {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string base64Decode(const std::string& text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Reads the SSH wire fields of an "openssh-key-v1" blob.
struct Reader {
  std::string data;
  size_t at = 0;
  bool ok = true;
  uint32_t u32() {
    if (at + 4 > data.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(data[at++]);
    return v;
  }
  std::string str() {
    const uint32_t n = u32();
    if (!ok || at + n > data.size()) {
      ok = false;
      return {};
    }
    std::string s = data.substr(at, n);
    at += n;
    return s;
  }
};

class HostKeyTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::CwdGuard cwd_{dir_.path()};
  const std::string key_ = hostKeyFile;
  const std::string pub_ = std::string(hostKeyFile) + ".pub";
};

TEST_F(HostKeyTest, FirstStartWritesAnOpenSshEd25519KeyPairWithOwnerOnlyModes) {
  ASSERT_TRUE(ProvisionHostKey(key_));
  EXPECT_EQ(modeOf(".ssh"), 0700u);
  EXPECT_EQ(modeOf(key_), 0600u);
  EXPECT_EQ(modeOf(pub_), 0600u);

  // The private key file: armoured OpenSSH format, no cipher, no KDF, one ed25519 key, no comment.
  const std::string text = readFile(key_);
  ASSERT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << text;
  ASSERT_TRUE(text.ends_with("-----END OPENSSH PRIVATE KEY-----\n")) << text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 70u);
  Reader r{base64Decode(text.substr(36, text.size() - 36 - 34))};
  ASSERT_EQ(r.data.substr(0, 15), std::string("openssh-key-v1\0", 15));
  r.at = 15;
  EXPECT_EQ(r.str(), "none");  // cipher
  EXPECT_EQ(r.str(), "none");  // KDF
  EXPECT_EQ(r.str(), "");      // KDF options
  EXPECT_EQ(r.u32(), 1u);      // keys
  Reader pub{r.str()};
  EXPECT_EQ(pub.str(), "ssh-ed25519");
  Reader secret{r.str()};
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(secret.u32(), secret.u32());  // check words match: not encrypted
  EXPECT_EQ(secret.str(), "ssh-ed25519");
  EXPECT_EQ(secret.str().size(), 32u);
  EXPECT_EQ(secret.str().size(), 64u);
  EXPECT_EQ(secret.str(), "");  // comment
  EXPECT_TRUE(secret.ok);

  // The public key file: what OpenSSH derives from the private key, plus " user@host\n".
  const auto derived = testing::RunCommand("ssh-keygen -y -f " + key_);
  ASSERT_EQ(derived.status, 0);
  const std::string publicLine = derived.out.substr(0, derived.out.find_first_of(" \n", derived.out.find(' ') + 1));
  const std::string pubText = readFile(pub_);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_THAT(pubText, ::testing::StartsWith(publicLine + " "));
  EXPECT_THAT(pubText, ::testing::EndsWith(std::string("@") + host + "\n"));
}

TEST_F(HostKeyTest, LaterStartsReuseTheKey) {
  ASSERT_TRUE(ProvisionHostKey(key_));
  const std::string first = readFile(key_);
  const std::string firstPub = readFile(pub_);
  auto loaded = LoadHostKey(key_);
  ASSERT_TRUE(loaded) << loaded.error().message;

  ASSERT_TRUE(ProvisionHostKey(key_));
  EXPECT_EQ(readFile(key_), first);
  EXPECT_EQ(readFile(pub_), firstPub);
  auto again = LoadHostKey(key_);
  ASSERT_TRUE(again);
  EXPECT_EQ(Fingerprint(loaded->get()).value(), Fingerprint(again->get()).value());

  // Even without its ".pub" companion an existing key is simply used.
  fs::remove(pub_);
  EXPECT_TRUE(ProvisionHostKey(key_));
  EXPECT_FALSE(fs::exists(pub_));
}

TEST_F(HostKeyTest, LeftoverPublicKeyStopsProvisioning) {
  fs::create_directory(".ssh");
  writeFile(pub_, "ssh-ed25519 AAAA\n");
  auto r = ProvisionHostKey(key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ssh key .ssh/umbervault_host_key.pub already exists");
  EXPECT_FALSE(fs::exists(key_));
}

TEST_F(HostKeyTest, KeyDirectoryThatIsAFileFailsByItsAbsolutePath) {
  writeFile(".ssh", "not a directory");
  auto r = ProvisionHostKey(key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, (fs::current_path() / ".ssh").string() + " is not a directory");
}

TEST_F(HostKeyTest, ExistingKeyDirectoryGetsMode0700) {
  fs::create_directory(".ssh");
  ASSERT_EQ(::chmod(".ssh", 0755), 0);
  ASSERT_TRUE(ProvisionHostKey(key_));
  EXPECT_EQ(modeOf(".ssh"), 0700u);
  EXPECT_TRUE(LoadHostKey(key_));
}

TEST_F(HostKeyTest, LoadRejectsMissingMalformedAndEncryptedKeys) {
  auto missing = LoadHostKey(key_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open .ssh/umbervault_host_key: no such file or directory");

  fs::create_directory(".ssh");
  writeFile(key_, "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  auto garbage = LoadHostKey(key_);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "host key .ssh/umbervault_host_key is not a valid unencrypted private key");

  fs::remove(key_);
  ASSERT_EQ(testing::RunCommand("ssh-keygen -q -t ed25519 -N secret -f " + key_).status, 0);
  EXPECT_FALSE(LoadHostKey(key_));

  // Any unencrypted key of a type libssh serves with is fine.
  fs::remove(key_);
  fs::remove(pub_);
  ASSERT_EQ(testing::RunCommand("ssh-keygen -q -t ecdsa -N '' -f " + key_).status, 0);
  EXPECT_TRUE(LoadHostKey(key_));
}

TEST(PublicKeyLine, HasNoTrailingWhiteSpaceWithoutAnAccountOrHost) {
  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
  const KeyHandle key(raw);
  const auto bare = PublicKeyLine(key.get(), std::nullopt, "host");
  ASSERT_TRUE(bare);
  EXPECT_THAT(*bare, ::testing::MatchesRegex("ssh-ed25519 [A-Za-z0-9+/]+=*"));
  EXPECT_EQ(PublicKeyLine(key.get(), "user", std::nullopt).value(), *bare);
  EXPECT_EQ(PublicKeyLine(key.get(), "player", "box").value(), *bare + " player@box\n");
}

}  // namespace
}  // namespace umbervault::server
