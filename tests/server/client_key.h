// ClientKey: an Ed25519 client key pair made by OpenSSH's ssh-keygen at a path, loaded into
// libssh, with the SHA-256 fingerprint ssh-keygen prints for it.
#pragma once

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <string>

#include "server/run_command.h"
#include "server/ssh_handles.h"

namespace umbervault::testing {

struct ClientKey {
  std::string path;
  server::KeyHandle priv;
  server::KeyHandle pub;
  std::string fingerprint;

  explicit ClientKey(std::string keyPath) : path(std::move(keyPath)) {
    EXPECT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + path).status, 0);
    const auto listed = RunCommand("ssh-keygen -l -E sha256 -f " + path + ".pub");
    fingerprint = listed.out.substr(listed.out.find(' ') + 1, 50);
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw), SSH_OK);
    priv.reset(raw);
    raw = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_file((path + ".pub").c_str(), &raw), SSH_OK);
    pub.reset(raw);
  }
};

}  // namespace umbervault::testing
