// A blocking WebSocket client over loopback for the web front door's tests: it sends exactly
// the bytes a test chooses (good frames, broken ones, a slow upgrade) and reads the server's
// frames with deadlines. Hello answers the challenge as the page does, signing it with an
// Ed25519 key when given one. One thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/base64.h"
#include "web/web_identity.h"

namespace umbervault::testing {

struct WsFrame {
  uint8_t opcode = 0;
  std::string payload;
};

// An Ed25519 key pair made with libcrypto, as a browser's.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string PublicRaw() const {
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &len);
    return raw;
  }
  std::string Sign(std::string_view message) const {
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

class WsClient {
 public:
  using Clock = std::chrono::steady_clock;

  // receiveBuffer: SO_RCVBUF set before connecting (0: the system's), for a client that reads little.
  explicit WsClient(int64_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool Connected() const { return connected_; }
  const std::string& Host() const { return host_; }
  int Fd() const { return fd_; }

  bool SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The upgrade request for path; origin "" sends none.
  static std::string UpgradeRequest(const std::string& host, const std::string& origin, const std::string& path = "/socket") {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGVzdCBrZXkgMTIzNDU2Nw==\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    return req + "\r\n";
  }

  // Sends the upgrade with a matching Origin and reads the response head; true on 101.
  bool Upgrade(const std::string& path = "/socket") {
    if (!SendRaw(UpgradeRequest(host_, "http://" + host_, path))) return false;
    const auto head = ReadHead();
    return head && head->starts_with("HTTP/1.1 101");
  }

  // The response head (through the blank line), or nullopt at the deadline or the end.
  std::optional<std::string> ReadHead(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf_.substr(0, end + 4);
        buf_.erase(0, end + 4);
        return head;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Reads until the peer closes (or the deadline); everything read.
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (fill(deadline)) {
    }
    std::string all = std::move(buf_);
    buf_.clear();
    return all;
  }

  // A masked frame as a browser sends it; fin false starts a fragmented message.
  static std::string Frame(uint8_t opcode, std::string_view payload, bool fin = true, uint64_t claimedLength = UINT64_MAX) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const uint64_t len = claimedLength == UINT64_MAX ? payload.size() : claimedLength;
    if (len < 126) {
      f += static_cast<char>(0x80 | len);
    } else if (len < 65536) {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(len >> 8);
      f += static_cast<char>(len & 0xFF);
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>(len >> (8 * i) & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
  }

  bool SendFrame(uint8_t opcode, std::string_view payload) { return SendRaw(Frame(opcode, payload)); }
  bool SendKeys(std::string_view keys) { return SendFrame(2, std::string(1, '\0') + std::string(keys)); }
  bool SendResize(int cols, int rows) {
    const char m[5] = {1, static_cast<char>(cols >> 8), static_cast<char>(cols & 0xFF), static_cast<char>(rows >> 8),
                       static_cast<char>(rows & 0xFF)};
    return SendFrame(2, std::string_view(m, 5));
  }

  // The next frame from the server, or nullopt at the deadline or the end of the stream.
  std::optional<WsFrame> ReadFrame(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto f = parse()) return f;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Reads the challenge and answers it with the size (and key); the challenge's raw bytes.
  std::optional<std::string> Hello(int cols, int rows, const TestKey* key = nullptr) {
    const auto first = ReadFrame();
    if (!first || first->opcode != 1) return std::nullopt;
    const auto json = nlohmann::json::parse(first->payload, nullptr, false);
    if (!json.is_object() || !json.contains("challenge")) return std::nullopt;
    const auto challenge = web::Base64Decode(json["challenge"].get<std::string>());
    if (!challenge) return std::nullopt;
    nlohmann::json hello{{"cols", cols}, {"rows", rows}};
    if (key != nullptr) {
      hello["key"] = web::Base64Encode(key->PublicRaw());
      hello["signature"] = web::Base64Encode(key->Sign(std::string(web::signedPrefix) + *challenge));
    }
    if (!SendFrame(1, hello.dump())) return std::nullopt;
    return challenge;
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::optional<WsFrame> parse() {
    if (buf_.size() < 2) return std::nullopt;
    const auto b0 = static_cast<uint8_t>(buf_[0]);
    const auto b1 = static_cast<uint8_t>(buf_[1]);
    uint64_t len = b1 & 0x7F;
    size_t at = 2;
    if (len == 126) {
      if (buf_.size() < 4) return std::nullopt;
      len = static_cast<uint64_t>(static_cast<uint8_t>(buf_[2])) << 8 | static_cast<uint8_t>(buf_[3]);
      at = 4;
    } else if (len == 127) {
      if (buf_.size() < 10) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | static_cast<uint8_t>(buf_[2 + i]);
      at = 10;
    }
    if (buf_.size() < at + len) return std::nullopt;
    WsFrame f{static_cast<uint8_t>(b0 & 0x0F), buf_.substr(at, len)};
    buf_.erase(0, at + len);
    return f;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string host_;
  std::string buf_;
};

}  // namespace umbervault::testing
