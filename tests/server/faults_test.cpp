// Faults from hostile or broken clients and from a failing model: each ends one connection
// (with a log line) and leaves the server serving, with no thread or descriptor left behind.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/client_key.h"
#include "server/raw_socket.h"
#include "server/run_command.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::SshTestClient;

bool logged(const util::LogCapture& log, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : log.Lines()) {
    if (std::regex_search(line, re)) return true;
  }
  return false;
}

bool passwordShell(SshTestClient& c) {
  return c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24) &&
         c.Shell() && c.ReadContains("TEST MODEL", 10s);
}

// The server goes on serving: a new client logs in and sees the model's first screen.
bool aNewcomerGetsIn(const testing::TestServer& server) {
  SshTestClient next(server.Port());
  return passwordShell(next);
}

// The test models, except that the user "crash" makes building the model throw.
ModelFactory crashingFactory(testing::Recorder& r) {
  auto models = testing::TestModels(r);
  return [models](const ClientInfo& client) -> std::unique_ptr<tui::Model> {
    if (client.User == "crash") throw std::runtime_error("no model today");
    return models(client);
  };
}

TEST(Faults, AThrowInOneConnectionEndsOnlyThatConnection) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o;
  o.newModel = crashingFactory(r);
  testing::TestServer server(o);
  SshTestClient bystander(server.Port());
  ASSERT_TRUE(passwordShell(bystander));

  {  // the model throws something that is not a std::exception
    SshTestClient c(server.Port());
    ASSERT_TRUE(passwordShell(c));
    ASSERT_TRUE(c.Write("E"));
    EXPECT_EQ(c.WaitExitStatus(10s), 1);
    EXPECT_TRUE(c.Out().ends_with(std::string(tui::Program::RestoreSequence()))) << "the terminal is restored";
    EXPECT_TRUE(Eventually([&] { return logged(log, R"(connection \d+ failed: unknown exception\n)"); }));
  }
  {  // building the model throws
    SshTestClient c(server.Port(), "crash");
    ASSERT_TRUE(c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24));
    c.Shell();
    c.WaitExitStatus(10s);
    EXPECT_TRUE(Eventually([&] { return logged(log, R"(connection \d+ failed: no model today\n)"); }));
    EXPECT_TRUE(Eventually([&] { return logged(log, R"(connection \d+ ended after \S+: error: no model today\n)"); }));
  }
  // The others play on, and new players get in.
  ASSERT_TRUE(bystander.Write("k"));
  EXPECT_TRUE(bystander.ReadContains("keys=[k]", 10s));
  EXPECT_TRUE(aNewcomerGetsIn(server));
}

// A client resets its connection while the server is writing to it (a full repaint for each
// of thousands of window changes, and no timer that would wake the loop): every such
// connection ends, and no thread or descriptor stays behind.
// Stands between a libssh client (on a socket pair) and the server. It can stop passing the
// server's bytes on (the server then sees a client that does not read) or reset the
// connection to the server (SO_LINGER 0) while the client's side stays as it was.
class Proxy {
 public:
  explicit Proxy(int64_t port) : upstream_(port, "127.0.0.1", 4096) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    client_ = pair[0];
    near_ = pair[1];
    thread_ = std::thread([this] { run(); });
  }
  ~Proxy() {
    done_ = true;
    thread_.join();
    ::close(near_);
  }
  int ClientFd() const { return client_; }  // handed to the client, which closes it
  void Stall() { stalled_ = true; }
  void Reset() { reset_ = true; }
  bool UpstreamClosed() const { return upstreamClosed_; }

 private:
  void run() {
    char buffer[16384];
    while (!done_ && !upstreamClosed_) {
      if (reset_) {
        upstream_.Reset();
        upstreamClosed_ = true;
        break;
      }
      pollfd p[2] = {{near_, POLLIN, 0}, {upstream_.Fd(), static_cast<short>(stalled_ ? POLLRDHUP : POLLIN), 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::recv(near_, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(upstream_.Fd(), buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) upstreamClosed_ = true;
      }
      if (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) upstreamClosed_ = true;
      if (!stalled_ && (p[1].revents & POLLIN)) {
        const ssize_t n = ::recv(upstream_.Fd(), buffer, sizeof buffer, 0);
        if (n <= 0) {
          upstreamClosed_ = true;
        } else {
          ::send(near_, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
      }
    }
    ::shutdown(near_, SHUT_RDWR);  // the client's writes fail from now on
  }

  testing::RawSocket upstream_;
  int client_ = -1;
  int near_ = -1;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> reset_{false};
  std::atomic<bool> upstreamClosed_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// passwordShell over the proxy.
bool proxiedShell(SshTestClient& c, Proxy& proxy) {
  socket_t fd = proxy.ClientFd();
  ssh_options_set(c.Session(), SSH_OPTIONS_FD, &fd);
  return passwordShell(c);
}

// The log lines of connections that were accepted and have not ended.
std::string notEnded(const util::LogCapture& log) {
  std::map<std::string, std::string> open;
  const std::regex accepted(R"(connection (\d+) accepted)");
  const std::regex ended(R"(connection (\d+) ended)");
  for (const auto& line : log.Lines()) {
    std::smatch m;
    if (std::regex_search(line, m, accepted)) open[m[1]] += line;
    if (std::regex_search(line, m, ended)) open.erase(m[1]);
  }
  std::string out;
  for (const auto& [id, lines] : open) out += lines;
  return out;
}

TEST(Faults, ResetUnderAWritingConnectionLeavesNoThreadOrDescriptor) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  testing::TestServer server(o);
  const int64_t threads = testing::ProcessThreads();
  const int64_t descriptors = testing::OpenDescriptors();
  const std::string before = testing::DescribeDescriptors();
  constexpr int rounds = 200;
  for (int i = 0; i < rounds; ++i) {
    Proxy proxy(server.Port());
    SshTestClient c(server.Port());
    ASSERT_TRUE(proxiedShell(c, proxy)) << i;
    ASSERT_TRUE(c.Write("B"));  // frames that fill the terminal
    for (int k = 0; k < 2000; ++k) {
      if (ssh_channel_change_pty_size(c.Channel(), 80 + k % 40, 24 + k % 10) != SSH_OK) break;
    }
    proxy.Reset();  // the server's socket gets a reset while it writes
    ASSERT_TRUE(Eventually([&] { return proxy.UpstreamClosed(); })) << i;
  }
  EXPECT_TRUE(Eventually([&] { return testing::ProcessThreads() == threads; }, 30s))
      << testing::ProcessThreads() << " threads, " << threads << " before; not ended:\n" << notEnded(log);
  EXPECT_TRUE(Eventually([&] { return testing::OpenDescriptors() == descriptors; }, 30s))
      << testing::OpenDescriptors() << " descriptors, " << descriptors << " before:\n" << before << "now:\n"
      << testing::DescribeDescriptors() << "not ended:\n" << notEnded(log);
  EXPECT_TRUE(aNewcomerGetsIn(server));
}

// A client that stops reading and keeps asking for things the server must answer. libssh's
// client keeps one global request (keepalive@openssh.com) outstanding at a time and waits for
// its reply, so the flood is of channel-open requests, each refused by a reply of the server;
// whatever the request, the bound on bytes queued for the client is the same.
TEST(Faults, ClientFloodingRepliesWithoutReadingIsDisconnected) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.maxQueuedBytes = 256 << 10;
  testing::TestServer server(o);
  const int64_t threads = testing::ProcessThreads();
  Proxy proxy(server.Port());
  SshTestClient c(server.Port());
  ASSERT_TRUE(proxiedShell(c, proxy));

  proxy.Stall();
  ssh_set_blocking(c.Session(), 0);
  int64_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!proxy.UpstreamClosed() && std::chrono::steady_clock::now() < deadline && sent < 2'000'000) {
    ssh_channel ch = ssh_channel_new(c.Session());
    if (ch == nullptr) break;
    const int rc = ssh_channel_open_session(ch);  // sent; the answer is not waited for
    ssh_channel_free(ch);
    if (rc == SSH_ERROR) break;
    ++sent;
  }
  EXPECT_TRUE(Eventually([&] { return proxy.UpstreamClosed(); }, 10s)) << sent << " requests sent";
  EXPECT_TRUE(Eventually([&] {
    return logged(log, R"(connection \d+ disconnected: more than 262144 bytes queued for a client that does not read)");
  })) << sent << " requests sent";
  EXPECT_TRUE(Eventually([&] { return testing::ProcessThreads() <= threads + 1; }))  // the proxy's own thread
      << testing::ProcessThreads();
  EXPECT_TRUE(aNewcomerGetsIn(server));
}

// One event loop serves every connection here. A connection stuck anywhere (half-way through
// its key exchange, behind a client that stopped reading, in a model that throws) holds up
// nobody else on its loop: a bystander's key still gets its frame, and a newcomer gets in.
TEST(Faults, AStuckConnectionDoesNotHoldUpAnotherOnItsLoop) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.loops = 1;
  o.handshakeLimit = std::chrono::hours(1);
  o.keyExchangeLimit = std::chrono::hours(1);
  testing::TestServer server(o);
  SshTestClient bystander(server.Port());
  ASSERT_TRUE(passwordShell(bystander));
  std::string typed;
  const auto othersPlayOn = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const std::string key(1, static_cast<char>('a' + typed.size()));
    typed += key;
    ASSERT_TRUE(bystander.Write(key));
    EXPECT_TRUE(bystander.ReadContains("keys=[" + typed + "]", 10s));
    EXPECT_TRUE(aNewcomerGetsIn(server));
  };

  // Its banner and the first bytes of a packet, then nothing.
  testing::RawSocket halfway(server.Port());
  ASSERT_EQ(halfway.First(), testing::RawSocket::Answer::Banner);
  const std::string partial = std::string("SSH-2.0-Stuck_1.0\r\n") + std::string("\0\0\x01\x2c\x05\x14", 6);
  ASSERT_EQ(::send(halfway.Fd(), partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  othersPlayOn("a key exchange half done");

  // Big frames every millisecond to a client whose socket is no longer read.
  Proxy proxy(server.Port());
  SshTestClient stalled(server.Port());
  ASSERT_TRUE(proxiedShell(stalled, proxy));
  proxy.Stall();
  ASSERT_TRUE(stalled.Write("B") && stalled.Write("t"));
  ASSERT_TRUE(r.WaitEvent("key t"));
  othersPlayOn("a client that does not read");

  SshTestClient failing(server.Port());
  ASSERT_TRUE(passwordShell(failing));
  ASSERT_TRUE(failing.Write("E"));
  EXPECT_EQ(failing.WaitExitStatus(10s), 1);
  EXPECT_TRUE(Eventually([&] { return logged(log, R"(connection \d+ failed: unknown exception\n)"); }));
  othersPlayOn("a model that threw");
}

// Port forwarding is not offered: every request is refused at once, and the session goes on.
TEST(Faults, ForwardingRequestsAreRefusedAtOnce) {
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  testing::TestServer server(o);
  SshTestClient c(server.Port());
  ASSERT_TRUE(passwordShell(c));
  for (int i = 0; i < 40; ++i) {
    const auto began = std::chrono::steady_clock::now();
    int bound = 0;
    EXPECT_EQ(ssh_channel_listen_forward(c.Session(), "127.0.0.1", 0, &bound), SSH_ERROR) << i;
    ASSERT_LT(std::chrono::steady_clock::now() - began, 10s) << "answered, not timed out";
  }
  ASSERT_TRUE(c.Write("k"));
  EXPECT_TRUE(c.ReadContains("keys=[k]", 10s));
}

// --- a publickey request with a bad signature, made through an agent that signs garbage

std::string base64Decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char ch : in) {
    const size_t v = alphabet.find(ch);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

std::string sshString(const std::string& s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + s;
}

// An agent listening on a unix socket at path: it lists one identity (keyBlob) and answers
// every sign request with a well-formed Ed25519 signature of the wrong bytes.
class LyingAgent {
 public:
  LyingAgent(const std::string& path, std::string keyBlob) : blob_(std::move(keyBlob)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listening_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_, 4) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~LyingAgent() {
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  bool Listening() const { return listening_; }

 private:
  bool readAll(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void reply(int fd, const std::string& body) {
    const std::string framed = sshString(body);
    ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
  }
  void serve(int fd) {
    for (;;) {
      unsigned char len[4];
      if (!readAll(fd, reinterpret_cast<char*>(len), 4)) return;
      std::string body((size_t{len[0]} << 24) | (size_t{len[1]} << 16) | (size_t{len[2]} << 8) | len[3], '\0');
      if (body.empty() || !readAll(fd, body.data(), body.size())) return;
      switch (body[0]) {
        case 11:  // request identities
          reply(fd, std::string("\x0c\0\0\0\x01", 5) + sshString(blob_) + sshString(""));
          break;
        case 13:  // sign request
          reply(fd, "\x0e" + sshString(sshString("ssh-ed25519") + sshString(std::string(64, '\x55'))));
          break;
        default:
          reply(fd, "\x05");  // failure
      }
    }
  }
  void run() {
    while (!done_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  std::string blob_;
  int listen_ = -1;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A lying agent at path that offers key's public half; null when the key cannot be exported.
std::unique_ptr<LyingAgent> LyingAgentFor(const testing::ClientKey& key, const std::string& path) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.pub.get(), &base64) != SSH_OK) return nullptr;
  const std::string blob = base64Decode(base64);
  ssh_string_free_char(base64);
  return std::make_unique<LyingAgent>(path, blob);
}

// OpenSSH logging in by publickey through the agent at agentPath and running "true".
testing::CommandResult sshThroughAgent(int64_t port, const std::string& agentPath) {
  return testing::RunCommand(
      "timeout 60 ssh -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
      "-o PreferredAuthentications=publickey -o IdentitiesOnly=no -o IdentityFile=none -o IdentityAgent=" +
      agentPath + " -p " + std::to_string(port) + " player@127.0.0.1 true 2>&1");
}

// OpenSSH signs through the agent; the signature does not verify. libssh drops such a request
// without a word, so the client would wait for the handshake limit: it is told at once.
TEST(Faults, BadPublickeySignatureIsAnsweredAtOnce) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  testing::TestServer server(o);
  const testing::ClientKey key(server.File("id"));
  const std::string agentPath = server.File("agent.sock");
  const auto agent = LyingAgentFor(key, agentPath);
  ASSERT_TRUE(agent && agent->Listening());

  const auto began = std::chrono::steady_clock::now();
  const auto ssh = sshThroughAgent(server.Port(), agentPath);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(ssh.status, 255) << ssh.out;
  EXPECT_THAT(ssh.out, ::testing::HasSubstr("isconnect")) << "told by the server, not timed out";
  EXPECT_LT(took, 10s) << "answered, not left to a time-out";
  EXPECT_TRUE(Eventually([&] { return logged(log, R"(connection \d+ refused: publickey signature does not verify)"); }));
  EXPECT_TRUE(r.BuiltModels().empty());

  // A good signature still logs in.
  SshTestClient good(server.Port());
  ASSERT_TRUE(good.Connect());
  EXPECT_EQ(good.KeyLogin(key.priv.get()), SSH_AUTH_SUCCESS);
}

// libssh's logger is per thread and one loop serves both connections: the bad signature is
// pinned on the connection that sent it, not on another one that is also still logging in.
TEST(Faults, BadSignatureOnASharedLoopEndsOnlyItsOwnConnection) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.loops = 1;
  testing::TestServer server(o);
  const testing::ClientKey key(server.File("id"));
  const std::string agentPath = server.File("agent.sock");
  const auto agent = LyingAgentFor(key, agentPath);
  ASSERT_TRUE(agent && agent->Listening());

  SshTestClient waiting(server.Port());  // its key exchange done: it watches for bad signatures too
  ASSERT_TRUE(waiting.Connect());
  EXPECT_EQ(waiting.OfferKey(key.pub.get()), SSH_AUTH_SUCCESS);
  const auto ssh = sshThroughAgent(server.Port(), agentPath);
  EXPECT_EQ(ssh.status, 255) << ssh.out;
  EXPECT_THAT(ssh.out, ::testing::HasSubstr("isconnect"));
  // The one that waited logs in with its real signature and plays.
  ASSERT_EQ(waiting.KeyLogin(key.priv.get()), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(waiting.OpenSession() && waiting.RequestPty(80, 24) && waiting.Shell());
  EXPECT_TRUE(waiting.ReadContains("TEST MODEL", 10s));
  int refusals = 0;
  for (const auto& line : log.Lines()) refusals += line.find("refused: publickey signature does not verify") != std::string::npos;
  EXPECT_EQ(refusals, 1) << ::testing::PrintToString(log.Lines());
  ASSERT_EQ(r.BuiltModels().size(), 1u);
  EXPECT_EQ(r.BuiltModels()[0].fingerprint, key.fingerprint);
}

}  // namespace
}  // namespace umbervault::server
