#include "server/fingerprint.h"

#include "server/ssh_handles.h"

namespace umbervault::server {

util::Result<std::string> Fingerprint(const ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (key == nullptr || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
    return util::Fail("could not hash public key");
  }
  // libssh writes "SHA256:" and the unpadded base64 digest, the form OpenSSH shows.
  const LibsshString text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length));
  ssh_clean_pubkey_hash(&hash);
  if (!text) return util::Fail("could not hash public key");
  return std::string(text.get());
}

}  // namespace umbervault::server
