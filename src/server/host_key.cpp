#include "server/host_key.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "server/error_text.h"

namespace umbervault::server {
namespace {

util::Error syscallError(std::string_view op, const std::string& path, int err) {
  return util::Error{fmt::format("{} {}: {}", op, path, ErrnoText(err))};
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> accountName() {
  std::array<char, 4096> buffer{};
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

std::optional<std::string> hostName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer.data());
}

// The key directory by its absolute path: created 0700 when missing (then true: nothing can
// be in it), otherwise checked to be a directory and set to exactly 0700.
util::Result<bool> prepareDirectory(const std::string& keyPath) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(keyPath).parent_path();
  if (dir.empty()) return false;
  dir = std::filesystem::absolute(dir, ec);
  if (ec) return util::Fail(fmt::format("{}: {}", keyPath, ec.message()));
  const std::string abs = dir.string();
  struct stat st{};
  if (::stat(abs.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(syscallError("stat", abs, errno));
    std::filesystem::path partial;
    for (const auto& part : dir) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(syscallError("mkdir", partial.string(), errno));
      }
    }
    if (::chmod(abs.c_str(), 0700) != 0) return std::unexpected(syscallError("chmod", abs, errno));
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return util::Fail(fmt::sprintf("%s is not a directory", abs));
  if ((st.st_mode & 07777) != 0700 && ::chmod(abs.c_str(), 0700) != 0) {
    return std::unexpected(syscallError("chmod", abs, errno));
  }
  return false;
}

// Creates path with mode 0600 and the given contents; never replaces an existing file.
util::Result<void> writeNewFile(const std::string& path, std::string_view contents) {
  if (exists(path)) return util::Fail(fmt::sprintf("file %s already exists", path));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return util::Fail(fmt::sprintf("file %s already exists", path));
    return std::unexpected(syscallError("open", path, errno));
  }
  util::Result<void> result;
  if (::fchmod(fd, 0600) != 0) result = std::unexpected(syscallError("chmod", path, errno));
  size_t done = 0;
  while (result && done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = std::unexpected(syscallError("write", path, n < 0 ? errno : EIO));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result && ::fsync(fd) != 0) result = std::unexpected(syscallError("sync", path, errno));
  if (::close(fd) != 0 && result) result = std::unexpected(syscallError("close", path, errno));
  return result;
}

}  // namespace

util::Result<std::string> PrivateKeyText(const ssh_key key) {
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK || text == nullptr) {
    return util::Fail("could not encode host key");
  }
  const LibsshString owned(text);
  // Re-armour the body in lines of 70 characters, as OpenSSH writes its keys.
  const std::string_view all(owned.get());
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  const size_t b = all.find(begin);
  const size_t e = all.find(end);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) {
    return util::Fail("could not encode host key");
  }
  std::string body;
  for (const char c : all.substr(b + begin.size(), e - b - begin.size())) {
    if (c != '\n' && c != '\r' && c != ' ') body += c;
  }
  std::string out = std::string(begin) + "\n";
  for (size_t i = 0; i < body.size(); i += 70) out += body.substr(i, 70) + "\n";
  out += std::string(end) + "\n";
  return out;
}

util::Result<std::string> PublicKeyLine(const ssh_key key, const std::optional<std::string>& user,
                                        const std::optional<std::string>& host) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) {
    return util::Fail("could not encode host public key");
  }
  const LibsshString owned(b64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  if (type == nullptr) return util::Fail("unknown host key type");
  std::string line = fmt::format("{} {}", type, owned.get());
  if (user && host) line += fmt::format(" {}@{}\n", *user, *host);
  return line;
}

util::Result<void> ProvisionHostKey(const std::string& path) {
  struct stat st{};
  // Only absence leads to generation (a missing directory on the way counts as absence).
  if (::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};

  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK || raw == nullptr) {
    return util::Fail("could not generate host key");
  }
  const KeyHandle key(raw);
  auto privateText = PrivateKeyText(key.get());
  if (!privateText) return std::unexpected(privateText.error());
  auto publicText = PublicKeyLine(key.get(), accountName(), hostName());
  if (!publicText) return std::unexpected(publicText.error());

  auto created = prepareDirectory(path);
  if (!created) return std::unexpected(created.error());
  const std::string publicPath = path + ".pub";
  if (!*created) {
    for (const std::string& file : {path, publicPath}) {
      if (exists(file)) return util::Fail(fmt::sprintf("ssh key %s already exists", file));
    }
  }
  if (auto r = writeNewFile(path, *privateText); !r) return r;
  return writeNewFile(publicPath, *publicText);
}

util::Result<KeyHandle> LoadHostKey(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(syscallError("open", path, errno));
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(syscallError("read", path, err));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    if (text.size() > (1 << 20)) {
      ::close(fd);
      return util::Fail(fmt::sprintf("host key %s is too large", path));
    }
  }
  ::close(fd);
  ssh_key raw = nullptr;
  // No passphrase and no prompt: an encrypted key fails here like a malformed one.
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK || raw == nullptr) {
    return util::Fail(fmt::sprintf("host key %s is not a valid unencrypted private key", path));
  }
  KeyHandle key(raw);
  if (ssh_key_is_private(key.get()) != 1) {
    return util::Fail(fmt::sprintf("host key %s is not a valid unencrypted private key", path));
  }
  return key;
}

}  // namespace umbervault::server
