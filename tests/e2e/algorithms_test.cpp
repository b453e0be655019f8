// What a client may negotiate: the elliptic-curve key exchanges, the AEAD and counter-mode
// ciphers and the encrypt-then-MAC integrity log in; a client that insists on anything else (a
// finite-field group exchange above all, whose cost the client would choose) is refused at
// negotiation, before any key exchange work. Paramiko, a client with its own SSH stack, plays.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/client_key.h"
#include "server/penalty_book.h"
#include "server/run_command.h"
#include "server/test_server.h"

namespace umbervault {
namespace {

using testing::ClientKey;
using testing::RunCommand;
using testing::TestServer;

// OpenSSH without a terminal, with one algorithm option: the command line and what it printed.
testing::CommandResult Login(int64_t port, const ClientKey& key, const std::string& option) {
  const std::string command = "ssh -T -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                              " -o BatchMode=yes -o IdentityAgent=none -o IdentitiesOnly=yes -o ConnectTimeout=20 -i " +
                              key.path + " -p " + std::to_string(port) + " -o " + option + " player@127.0.0.1 true 2>&1";
  return RunCommand(command);
}

struct Case {
  std::string option;
  bool logsIn;
  std::string refusal;  // what the client says when it is refused
};

TEST(Algorithms, OpenSshLogsInWithEveryOfferedAlgorithmAndIsRefusedAnyOther) {
  // The refused clients fail before login one after another: no penalty for their address.
  server::StartOptions o;
  o.penaltyExempt = *server::ParseAddressList("127.0.0.1");
  TestServer server(o);
  ASSERT_TRUE(server.Listening());
  const ClientKey key(server.File("id"));
  const std::vector<Case> cases = {
      {"KexAlgorithms=curve25519-sha256", true, ""},
      {"KexAlgorithms=curve25519-sha256@libssh.org", true, ""},
      {"KexAlgorithms=ecdh-sha2-nistp256", true, ""},
      {"KexAlgorithms=ecdh-sha2-nistp384", true, ""},
      {"KexAlgorithms=ecdh-sha2-nistp521", true, ""},
      {"KexAlgorithms=diffie-hellman-group-exchange-sha256", false, "no matching key exchange method found"},
      {"KexAlgorithms=diffie-hellman-group-exchange-sha1", false, "no matching key exchange method found"},
      {"KexAlgorithms=diffie-hellman-group18-sha512", false, "no matching key exchange method found"},
      {"KexAlgorithms=diffie-hellman-group16-sha512", false, "no matching key exchange method found"},
      {"KexAlgorithms=diffie-hellman-group14-sha256", false, "no matching key exchange method found"},
      {"Ciphers=chacha20-poly1305@openssh.com", true, ""},
      {"Ciphers=aes256-gcm@openssh.com", true, ""},
      {"Ciphers=aes128-gcm@openssh.com", true, ""},
      {"Ciphers=aes128-ctr", true, ""},
      {"Ciphers=aes256-ctr", true, ""},
      {"Ciphers=aes128-cbc", false, "no matching cipher found"},
      {"Ciphers=aes128-ctr -o MACs=hmac-sha2-256-etm@openssh.com", true, ""},
      {"Ciphers=aes256-ctr -o MACs=hmac-sha2-512-etm@openssh.com", true, ""},
      {"Ciphers=aes128-ctr -o MACs=hmac-sha2-256", false, "no matching MAC found"},
      {"Ciphers=aes128-ctr -o MACs=hmac-sha1", false, "no matching MAC found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const auto result = Login(server.Port(), key, c.option);
    if (c.logsIn) {
      // Logged in: the command without a terminal is refused by the session itself.
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_NE(result.out.find("no active terminal, skipping"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.status, 255) << result.out;
      // The client names the mismatch, unless the server's close (it finds the mismatch too)
      // reached it first.
      EXPECT_TRUE(result.out.find(c.refusal) != std::string::npos ||
                  result.out.find("Connection closed by 127.0.0.1") != std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.find("no active terminal"), std::string::npos) << result.out;
    }
  }
  // The server went on serving after every refusal.
  EXPECT_EQ(Login(server.Port(), key, "KexAlgorithms=curve25519-sha256").status, 1);
}

// Paramiko logs in with its key, asks for a terminal and reaches the lobby; it prints what it
// negotiated and the fingerprint-keyed name comes from its login.
constexpr const char* paramikoScript = R"(
import sys, time, paramiko
port, keyfile = int(sys.argv[1]), sys.argv[2]
client = paramiko.SSHClient()
client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
client.connect("127.0.0.1", port=port, username="player", key_filename=keyfile,
               allow_agent=False, look_for_keys=False, timeout=20, banner_timeout=20, auth_timeout=20)
t = client.get_transport()
print("negotiated", t.local_cipher, t.local_mac, t.remote_cipher, t.remote_mac, flush=True)
chan = t.open_session()
chan.get_pty(term="xterm-256color", width=100, height=30)
chan.invoke_shell()
def wait_for(text):
    seen, deadline = b"", time.time() + 30
    while text not in seen and time.time() < deadline:
        if chan.recv_ready():
            seen += chan.recv(65536)
        else:
            time.sleep(0.01)
    return text in seen
ok = wait_for(b"[Enter] Start")
chan.send(b"\r")
ok = ok and wait_for(b"[C] Create Room")
print("lobby" if ok else "no lobby", flush=True)
client.close()
)";

TEST(Algorithms, ParamikoLogsInWithAKeyAndReachesTheLobby) {
  if (RunCommand("/usr/bin/python3 -c 'import paramiko' 2>&1").status != 0) {
    GTEST_SKIP() << "python3-paramiko is not installed (scripts/setup installs it)";
  }
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const ClientKey key(server.File("id"));
  const std::string script = server.File("login.py");
  std::ofstream(script) << paramikoScript;
  const auto result =
      RunCommand("/usr/bin/python3 " + script + " " + std::to_string(server.Port()) + " " + key.path + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("negotiated aes"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("hmac-sha2-256-etm@openssh.com"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nlobby"), std::string::npos) << result.out;
  EXPECT_TRUE(server.Store().GetProfile(key.fingerprint).has_value());
}

}  // namespace
}  // namespace umbervault
