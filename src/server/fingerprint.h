// The SSH identity of a client key: "SHA256:" followed by the unpadded standard base64 of the
// SHA-256 digest of the key's wire encoding (50 characters), exactly as `ssh-keygen -lf`
// prints it. Pure function, safe from any thread.
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "util/error.h"

namespace umbervault::server {

// The fingerprint of a public (or private) key; fails only when libssh cannot hash the key.
util::Result<std::string> Fingerprint(const ssh_key key);

}  // namespace umbervault::server
