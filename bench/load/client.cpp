#include "client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace uvload {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Session::~Session() {
  // The channel goes first: ssh_free() also releases the channels of its session, so the pointer
  // would dangle afterwards. The null checks let open() drop a half-built Session on an early
  // return.
  if (ch != nullptr) ssh_channel_free(ch);
  if (s != nullptr) {
    ssh_disconnect(s);
    ssh_free(s);
  }
}

std::string loginUser() {
  const char* user = std::getenv("UV_LOAD_USER");
  return user != nullptr && *user != '\0' ? user : "root";
}

std::string_view firstScreenText() { return loginUser() == "watch" ? watchListText : titleText; }

std::string nextSourceAddress() {
  // Shards of one load start far apart, so that no two use the same address at once.
  static std::atomic<unsigned> next{static_cast<unsigned>(currentShard().index) * 12000u};
  const unsigned n = next.fetch_add(1) % 60000;
  return fmt::format("127.1.{}.{}", n / 250, 1 + n % 250);
}

Shard currentShard() {
  Shard shard;
  if (const char* text = std::getenv("UV_LOAD_SHARD"); text != nullptr) {
    int index = 0, count = 1;
    // A malformed or out-of-range value leaves the defaults, a lone shard 0 of 1: "2/5" is taken,
    // "5/5" is not.
    if (std::sscanf(text, "%d/%d", &index, &count) == 2 && count >= 1 && count <= 16 && index >= 0 && index < count) {
      shard.index = index;
      shard.count = count;
    }
  }
  if (const char* dir = std::getenv("UV_LOAD_SYNC"); dir != nullptr) shard.syncDir = dir;
  return shard;
}

namespace {

bool authenticate(ssh_session s, ssh_key given) {
  if (given != nullptr) return ssh_userauth_publickey(s, nullptr, given) == SSH_AUTH_SUCCESS;
  if (const char* keyFile = std::getenv("UV_LOAD_KEY"); keyFile != nullptr && *keyFile != '\0') {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(keyFile, nullptr, nullptr, nullptr, &key) != SSH_OK) return false;
    const int rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
    return rc == SSH_AUTH_SUCCESS;
  }
  return ssh_userauth_password(s, nullptr, "") == SSH_AUTH_SUCCESS;
}

}  // namespace

std::unique_ptr<Session> open(int port, int cols, int rows, ssh_key key, const std::string& from) {
  auto x = std::make_unique<Session>();
  x->s = ssh_new();
  const bool no = false;
  ssh_options_set(x->s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(x->s, SSH_OPTIONS_HOST, "127.0.0.1");
  const std::string source = from.empty() ? nextSourceAddress() : from;
  ssh_options_set(x->s, SSH_OPTIONS_BINDADDR, source.c_str());
  ssh_options_set(x->s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(x->s, SSH_OPTIONS_USER, loginUser().c_str());
  ssh_options_set(x->s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  const long timeout = 30;
  ssh_options_set(x->s, SSH_OPTIONS_TIMEOUT, &timeout);
  const int nodelay = 1;  // the client side of the latency figures must not wait on Nagle
  ssh_options_set(x->s, SSH_OPTIONS_NODELAY, &nodelay);
  // UV_LOAD_CIPHERS=LIST: the ciphers the players offer (libssh's default list otherwise).
  if (const char* ciphers = std::getenv("UV_LOAD_CIPHERS"); ciphers != nullptr && *ciphers != '\0') {
    ssh_options_set(x->s, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(x->s, SSH_OPTIONS_CIPHERS_S_C, ciphers);
  }
  if (ssh_connect(x->s) != SSH_OK) return nullptr;
  if (!authenticate(x->s, key)) return nullptr;
  x->ch = ssh_channel_new(x->s);
  if (x->ch == nullptr || ssh_channel_open_session(x->ch) != SSH_OK) return nullptr;
  if (ssh_channel_request_pty_size(x->ch, "xterm-256color", cols, rows) != SSH_OK) return nullptr;
  if (ssh_channel_request_shell(x->ch) != SSH_OK) return nullptr;
  return x;
}

int readSome(Session& x, std::string& got, int ms) {
  char buf[16384];
  // Returns the bytes read, or 0 when none came and the channel is still open. End of file is
  // turned into -1, so callers need only test for a negative value.
  const int n = ssh_channel_read_timeout(x.ch, buf, sizeof buf, 0, ms);
  if (n > 0) {
    got.append(buf, static_cast<size_t>(n));
    x.received += static_cast<size_t>(n);
    if (std::string_view(buf, static_cast<size_t>(n)).find(resultText) != std::string_view::npos) x.sawResult = true;
  }
  if (n == 0 && ssh_channel_is_eof(x.ch) != 0) return -1;
  return n;
}

bool readUntil(Session& x, std::string_view text, std::string* seen, milliseconds limit) {
  std::string local;
  std::string& got = seen ? *seen : local;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const int n = readSome(x, got, 100);
    if (n < 0) return false;
    // Searches all of the buffer, so text split over two reads is still found. Text left from an
    // earlier screen would match too, hence callers clear the buffer between steps.
    if (n > 0 && (text.empty() || got.find(text) != std::string::npos)) return true;
  }
  return false;
}

// Reaching limitMs also returns true: a screen that keeps redrawing never falls quiet, and the
// caller goes on with what it has.
bool drainQuiet(Session& x, int quietMs, int limitMs, std::string* seen) {
  std::string local;
  const auto deadline = Clock::now() + milliseconds(limitMs);
  while (Clock::now() < deadline) {
    const int n = readSome(x, seen ? *seen : local, quietMs);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!seen) local.clear();
  }
  return true;
}

bool readUntilClosed(Session& x, milliseconds limit) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (readSome(x, got, 100) < 0) return true;
    got.clear();
  }
  return false;
}

std::string stripEscapes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\x1b') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) break;
    const char kind = in[++i];
    // A '[' sequence runs to its first byte in 0x40 to 0x7e, so ESC "[31mHi" leaves "Hi". For a
    // kind other than '[' or ']', just ESC and that one byte are dropped.
    if (kind == '[') {
      while (i + 1 < in.size() && !(in[i + 1] >= 0x40 && in[i + 1] <= 0x7e)) ++i;
      ++i;  // the final byte
    } else if (kind == ']') {
      while (i + 1 < in.size() && in[i + 1] != '\a' && in[i + 1] != '\x1b') ++i;
      ++i;
    }
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Takes a measured value without interpolating: with 200 values, p = 0.99 picks index 198. The
  // min keeps p = 1 on the last element.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace uvload
