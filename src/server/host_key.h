// The server's SSH host key: provisioned once in the working directory (an Ed25519 key in
// the OpenSSH private-key format, unencrypted, plus its ".pub" authorized-keys line, both
// 0600 in a 0700 directory) and loaded on every start, so clients see a stable identity.
// Failures carry the texts "%s is not a directory", "ssh key %s already exists",
// "file %s already exists" and the failing system call ("open <path>: <reason>").
#pragma once

#include <optional>
#include <string>

#include "server/ssh_handles.h"
#include "util/error.h"

namespace umbervault::server {

// The host key file, relative to the working directory; its public half is this + ".pub".
inline constexpr const char* hostKeyFile = ".ssh/umbervault_host_key";

// Creates the key pair at path unless the file is already there (any failure to examine it
// other than absence also leaves it to LoadHostKey to fail).
util::Result<void> ProvisionHostKey(const std::string& path);

// Reads and parses the private key at path (any type libssh serves with, unencrypted).
util::Result<KeyHandle> LoadHostKey(const std::string& path);

// The private key file's text: the OpenSSH private-key format, cipher and KDF "none", empty
// comment, PEM-armoured.
util::Result<std::string> PrivateKeyText(const ssh_key key);

// The ".pub" file's text: "<type> <base64>", then " <user>@<host>\n" when both are known.
util::Result<std::string> PublicKeyLine(const ssh_key key, const std::optional<std::string>& user,
                                        const std::optional<std::string>& host);

}  // namespace umbervault::server
