// The web front door served for real on loopback: what it serves over HTTP, a browser's game
// over the WebSocket (the same screens, sizes, keys and quit as an SSH terminal), its identity,
// its limits, and its faults, each of which ends only its own connection with a log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "server/ssh_test_client.h"
#include "support/log_capture.h"
#include "support/store_wait.h"
#include "tui/program.h"
#include "util/log.h"
#include "web/web_identity.h"
#include "web/web_test_server.h"
#include "web/ws_client.h"
#include "web/ws_screen.h"

namespace umbervault::testing {
namespace {

using std::chrono::milliseconds;

bool logged(const util::LogCapture& log, const std::string& pattern) {
  const std::regex re(pattern);
  const auto lines = log.Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
}

bool waitLogged(const util::LogCapture& log, const std::string& pattern, milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!logged(log, pattern)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));  // polling the captured log for a line
  }
  return true;
}

std::string allLines(const util::LogCapture& log) {
  std::string all;
  for (const auto& l : log.Lines()) all += l;
  return all;
}

// One HTTP request on a fresh connection; the whole response.
std::string get(int64_t port, const std::string& request) {
  WsClient c(port);
  c.SendRaw(request);
  return c.ReadAll();
}

std::string getPath(int64_t port, const std::string& path) {
  return get(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(WebHttp, ServesThePageAndItsAssetsWithSecurityHeadersAndNothingElse) {
  WebTestServer server;
  ASSERT_GT(server.Port(), 0);
  const struct {
    std::string path;
    std::string status;
    std::string needle;  // in the body
  } cases[] = {
      {"/", "200", "<script src=\"/client.js\""},
      {"/watch", "200", "<script src=\"/client.js\""},
      {"/?from=link", "200", "<title>Umbervault</title>"},
      {"/client.js", "200", "crypto.subtle"},
      {"/page.css", "200", "#terminal"},
      {"/xterm/xterm.js", "200", "Terminal"},
      {"/xterm/xterm.css", "200", ".xterm"},
      {"/xterm/addon-fit.js", "200", "FitAddon"},
      {"/index.html", "404", "not found"},
      {"/xterm/", "404", "not found"},
      {"/xterm", "404", "not found"},
      {"/../CMakeLists.txt", "404", "not found"},
      {"/%2e%2e/etc/passwd", "404", "not found"},
      {"/xterm/../client.js", "404", "not found"},
      {"/node_modules/@xterm/xterm/lib/xterm.js", "404", "not found"},
      {"/socket", "404", "not found"},  // without an upgrade
  };
  for (const auto& c : cases) {
    const std::string response = getPath(server.Port(), c.path);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status)) << c.path << ": " << response.substr(0, 60);
    EXPECT_NE(response.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos)
        << c.path;
    EXPECT_NE(response.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.path;
    EXPECT_NE(response.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.path;
    EXPECT_NE(response.find(c.needle), std::string::npos) << c.path;
  }
  const std::string post = get(server.Port(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 405")) << post;
  EXPECT_NE(post.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << post;
  // HEAD: the GET's headers, its length among them, and no body.
  const std::string head = get(server.Port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  const std::string got = getPath(server.Port(), "/");
  const size_t bodyAt = got.find("\r\n\r\n") + 4;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(got.size() - bodyAt) + "\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_TRUE(get(server.Port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400"));
  // The page's scripts come from its own origin only: no inline script, nothing fetched elsewhere.
  const std::string page = getPath(server.Port(), "/");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  for (const char* foreign : {"http:", "https:", "=\"//"}) EXPECT_EQ(page.find(foreign), std::string::npos) << foreign;
}

TEST(WebHttp, KeepsTheConnectionForFurtherRequests) {
  WebTestServer server;
  WsClient c(server.Port());
  for (const char* path : {"/", "/client.js", "/xterm/xterm.css"}) {
    ASSERT_TRUE(c.SendRaw(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto head = c.ReadHead();
    ASSERT_TRUE(head) << path;
    EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
    const auto lengthAt = head->find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos);
    const size_t length = std::stoul(head->substr(lengthAt + 16));
    std::string body;
    while (body.size() < length) {
      const std::string more = c.ReadAll(milliseconds(200));
      if (more.empty()) break;
      body += more;
    }
    EXPECT_EQ(body.size(), length) << path;
  }
}

TEST(WebPlay, BrowserGetsTheSameScreensSizesKeysAndQuitAsAnSshTerminal) {
  WebTestServer server;
  const TestKey key;
  WsClient c(server.Port());
  ASSERT_TRUE(c.Upgrade());
  ASSERT_TRUE(c.Hello(90, 30, &key));
  WsScreen screen(c, 90, 30);
  ASSERT_TRUE(screen.WaitText("[Enter] Start  [Q] Quit")) << screen.Screen().Text();
  EXPECT_TRUE(screen.Screen().AltScreen());
  ASSERT_TRUE(server.WaitBuilt(1));
  const auto built = server.Built()[0];
  EXPECT_EQ(built.Width, 90);
  EXPECT_EQ(built.Height, 30);
  EXPECT_EQ(built.Fingerprint, web::Ed25519Fingerprint(key.PublicRaw()));
  EXPECT_EQ(built.User, "");

  // Too small, then large enough again: every resize reaches the model.
  ASSERT_TRUE(c.SendResize(70, 20));
  screen.Resize(70, 20);
  ASSERT_TRUE(screen.WaitText("Terminal too small (70x20). Minimum: 80x24.")) << screen.Screen().Text();
  ASSERT_TRUE(c.SendResize(100, 32));
  screen.Resize(100, 32);
  ASSERT_TRUE(screen.WaitText("A Co-op Roguelike Adventure")) << screen.Screen().Text();

  ASSERT_TRUE(c.SendKeys("\r"));
  ASSERT_TRUE(screen.WaitText("── Lobby ──")) << screen.Screen().Text();
  ASSERT_TRUE(WaitForStore(server.Store()));  // the store's thread writes the profile
  EXPECT_EQ(server.Store().GetProfile(built.Fingerprint).value_or("?"), "Adventurer");
  ASSERT_TRUE(c.SendKeys("c"));
  ASSERT_TRUE(screen.WaitText("── Choose Your Class ──")) << screen.Screen().Text();
  ASSERT_TRUE(c.SendKeys("\r"));
  ASSERT_TRUE(screen.WaitScreen([](const VtermScreen& s) {
    return s.FindRow("── Umbervault B1 ──") >= 0 && s.FindRow("Adventurer (Warrior)") >= 0;
  })) << screen.Screen().Text();
}

TEST(WebPlay, BrowserAndSshTerminalGetTheSameBytes) {
  WebTestServer::Options options;
  options.withSsh = true;
  WebTestServer server(options);
  SshTestClient ssh(server.SshPort());
  ASSERT_TRUE(ssh.Connect());
  ASSERT_EQ(ssh.PasswordLogin(""), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(ssh.OpenSession() && ssh.RequestPty(80, 24) && ssh.Shell());
  WsClient c(server.Port());
  ASSERT_TRUE(c.Upgrade());
  ASSERT_TRUE(c.Hello(80, 24));
  WsScreen screen(c, 80, 24);
  // Title, then the lobby: each stream is read up to the frame's last text.
  for (const auto& [key, last] : {std::pair<std::string, std::string>{"", "[Enter] Start  [Q] Quit"},
                                  std::pair<std::string, std::string>{"\r", "[C] Create Room"}}) {
    if (!key.empty()) {
      ASSERT_TRUE(ssh.Write(key));
      ASSERT_TRUE(c.SendKeys(key));
    }
    ASSERT_TRUE(ssh.ReadUntil([&](const std::string& out) { return out.rfind(last) != std::string::npos &&
                                                                   out.size() >= screen.Bytes().size(); },
                              std::chrono::seconds(20)));
    ASSERT_TRUE(screen.WaitScreen([&](const VtermScreen&) { return screen.Bytes().size() >= ssh.Out().size(); }));
    EXPECT_EQ(screen.Bytes(), ssh.Out()) << "after " << (key.empty() ? "the start" : "Enter");
  }
}

TEST(WebPlay, QuitRestoresTheTerminalAndClosesNormally) {
  WebTestServer server;
  util::LogCapture log;
  WsClient c(server.Port());
  ASSERT_TRUE(c.Upgrade());
  ASSERT_TRUE(c.Hello(80, 24));
  WsScreen screen(c, 80, 24);
  ASSERT_TRUE(screen.WaitText("A Co-op Roguelike Adventure"));
  ASSERT_TRUE(c.SendKeys("q"));
  EXPECT_EQ(screen.WaitClose(), 1000);
  EXPECT_TRUE(screen.Bytes().ends_with(tui::Program::RestoreSequence()));
  EXPECT_FALSE(screen.Screen().AltScreen());
  EXPECT_TRUE(waitLogged(log, R"(web connection \d+ authenticated by web as ""\n)"));
  EXPECT_TRUE(waitLogged(log, R"(web connection \d+ ended after [0-9.]+s: the program ended)"));
  ASSERT_TRUE(server.WaitBuilt(1));
  EXPECT_EQ(server.Built()[0].Fingerprint, "");  // no key: like a password login
}

TEST(WebIdentity, SameKeyKeepsItsFingerprintAndABadSignatureIsRefused) {
  WebTestServer server;
  util::LogCapture log;
  const TestKey key;
  for (int i = 0; i < 2; ++i) {
    WsClient c(server.Port());
    ASSERT_TRUE(c.Upgrade());
    ASSERT_TRUE(c.Hello(80, 24, &key));
    WsScreen screen(c, 80, 24);
    ASSERT_TRUE(screen.WaitText("A Co-op Roguelike Adventure"));
  }
  ASSERT_TRUE(server.WaitBuilt(2));
  const std::string fingerprint = web::Ed25519Fingerprint(key.PublicRaw());
  EXPECT_EQ(server.Built()[0].Fingerprint, fingerprint);
  EXPECT_EQ(server.Built()[1].Fingerprint, fingerprint);
  EXPECT_NE(allLines(log).find("authenticated by web key " + fingerprint + " as \"\""), std::string::npos);

  // A signature of another challenge (a replay) does not verify: no model, a log line.
  WsClient replay(server.Port());
  ASSERT_TRUE(replay.Upgrade());
  const auto first = replay.ReadFrame();
  ASSERT_TRUE(first);
  const nlohmann::json hello{{"cols", 80}, {"rows", 24}, {"key", web::Base64Encode(key.PublicRaw())},
                             {"signature", web::Base64Encode(key.Sign(std::string(web::signedPrefix) + "old"))}};
  ASSERT_TRUE(replay.SendFrame(1, hello.dump()));
  WsScreen refused(replay, 80, 24);
  EXPECT_EQ(refused.WaitClose(), 1008);
  EXPECT_TRUE(waitLogged(log, R"(web connection \d+ disconnected: key signature does not verify)"));
  EXPECT_EQ(server.Built().size(), 2u);
}

TEST(WebPlay, WatchSocketOpensTheSpectator) {
  WebTestServer server;
  WsClient c(server.Port());
  ASSERT_TRUE(c.Upgrade("/socket/watch"));
  ASSERT_TRUE(c.Hello(100, 40));
  WsScreen screen(c, 100, 40);
  ASSERT_TRUE(screen.WaitText("── Watch a Game ──")) << screen.Screen().Text();
  ASSERT_TRUE(server.WaitBuilt(1));
  EXPECT_EQ(server.Built()[0].User, "watch");
}

TEST(WebLimits, ASessionPastTheCeilingIsToldTheServerIsFull) {
  WebTestServer::Options options;
  options.limits.sessions = 1;
  WebTestServer server(options);
  util::LogCapture log;
  WsClient first(server.Port());
  ASSERT_TRUE(first.Upgrade());
  ASSERT_TRUE(first.Hello(80, 24));
  WsScreen firstScreen(first, 80, 24);
  ASSERT_TRUE(firstScreen.WaitText("A Co-op Roguelike Adventure"));

  WsClient second(server.Port());
  ASSERT_TRUE(second.Upgrade());
  ASSERT_TRUE(second.Hello(80, 24));
  WsScreen secondScreen(second, 80, 24);
  EXPECT_EQ(secondScreen.WaitClose(), 1013);
  EXPECT_EQ(secondScreen.Bytes(), "server is full, try again later\r\n");
  EXPECT_TRUE(waitLogged(log, R"(web connection \d+ refused: server is full)"));

  ASSERT_TRUE(first.SendKeys("\r"));  // the first plays on
  EXPECT_TRUE(firstScreen.WaitText("── Lobby ──"));
}

TEST(WebLimits, BothDoorsShareOneSessionCeiling) {
  WebTestServer::Options options;
  options.limits.sessions = 1;
  options.withSsh = true;
  options.sharedAdmission = true;
  WebTestServer server(options);
  util::LogCapture log;
  auto ssh = std::make_unique<SshTestClient>(server.SshPort());
  ASSERT_TRUE(ssh->Connect());
  ASSERT_EQ(ssh->PasswordLogin(""), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(ssh->OpenSession() && ssh->RequestPty(80, 24) && ssh->Shell());
  ASSERT_TRUE(ssh->ReadContains("[Enter] Start  [Q] Quit", std::chrono::seconds(20)));

  {  // The SSH player holds the one session: the browser is told the server is full.
    WsClient c(server.Port());
    ASSERT_TRUE(c.Upgrade());
    ASSERT_TRUE(c.Hello(80, 24));
    WsScreen screen(c, 80, 24);
    EXPECT_EQ(screen.WaitClose(), 1013);
    EXPECT_EQ(screen.Bytes(), "server is full, try again later\r\n");
  }
  // Once it quits, a browser gets in.
  ASSERT_TRUE(ssh->Write("q"));
  EXPECT_EQ(ssh->WaitExitStatus(std::chrono::seconds(20)), 0);
  ssh.reset();
  ASSERT_TRUE(waitLogged(log, R"(^\S+ \S+ connection \d+ ended)"));
  // Its place is given back as its connection is freed, just after that line.
  bool in = false;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !in && std::chrono::steady_clock::now() < deadline;) {
    WsClient c(server.Port());
    ASSERT_TRUE(c.Upgrade());
    ASSERT_TRUE(c.Hello(80, 24));
    WsScreen screen(c, 80, 24);
    in = screen.WaitText("A Co-op Roguelike Adventure");
  }
  EXPECT_TRUE(in);
}

TEST(WebStop, EveryBrowserGetsItsTerminalRestoredAndTheShutdownLine) {
  auto server = std::make_unique<WebTestServer>();
  WsClient c(server->Port());
  ASSERT_TRUE(c.Upgrade());
  ASSERT_TRUE(c.Hello(80, 24));
  WsScreen screen(c, 80, 24);
  ASSERT_TRUE(screen.WaitText("A Co-op Roguelike Adventure"));
  std::thread stopper([&] { server->Stop(); });
  EXPECT_EQ(screen.WaitClose(), 1001);
  stopper.join();
  const std::string tail = std::string(tui::Program::RestoreSequence()) + "The server is shutting down.\r\n";
  EXPECT_TRUE(screen.Bytes().ends_with(tail));
  EXPECT_FALSE(screen.Screen().AltScreen());
}

// A fault one client commits, and the log line that ends its connection.
struct Fault {
  const char* name;
  std::function<void(WsClient&, const std::string& host)> commit;
  const char* logLine;
};

TEST(WebFaults, EachEndsOnlyItsOwnConnectionWithALogLine) {
  WebTestServer::Options options;
  options.settings.requestLimit = milliseconds(500);
  options.settings.maxQueuedBytes = 64 * 1024;
  options.withSsh = true;
  WebTestServer server(options);
  util::LogCapture log;

  // An SSH player plays throughout too.
  SshTestClient ssh(server.SshPort());
  ASSERT_TRUE(ssh.Connect());
  ASSERT_EQ(ssh.PasswordLogin(""), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(ssh.OpenSession() && ssh.RequestPty(80, 24) && ssh.Shell());
  ASSERT_TRUE(ssh.ReadContains("[Enter] Start  [Q] Quit", std::chrono::seconds(20)));
  bool sshOnLobby = false;

  // The bystander plays throughout.
  WsClient bystander(server.Port());
  ASSERT_TRUE(bystander.Upgrade());
  ASSERT_TRUE(bystander.Hello(80, 24));
  WsScreen screen(bystander, 80, 24);
  ASSERT_TRUE(screen.WaitText("A Co-op Roguelike Adventure"));
  ASSERT_TRUE(bystander.SendKeys("\r"));
  ASSERT_TRUE(screen.WaitText("── Lobby ──"));
  bool onLobby = true;

  const auto upgraded = [](WsClient& c, const std::string&) {
    ASSERT_TRUE(c.Upgrade());
    ASSERT_TRUE(c.Hello(80, 24));
  };
  const Fault faults[] = {
      {"unmasked frame",
       [&](WsClient& c, const std::string& h) {
         upgraded(c, h);
         c.SendRaw(std::string("\x82\x02\x00q", 4));  // a client frame must be masked
       },
       "disconnected: bad frame"},
      {"reserved opcode",
       [&](WsClient& c, const std::string& h) {
         upgraded(c, h);
         c.SendRaw(WsClient::Frame(0x3, "x"));
       },
       "disconnected: bad frame"},
      {"unknown message kind",
       [&](WsClient& c, const std::string& h) {
         upgraded(c, h);
         c.SendFrame(2, "\x07zz");
       },
       "disconnected: bad message"},
      {"oversized frame",
       [&](WsClient& c, const std::string& h) {
         upgraded(c, h);
         c.SendRaw(WsClient::Frame(2, std::string(1024, '\0'), true, 1 << 20));  // claims 1 MiB
       },
       "disconnected: message too large"},
      {"bad hello",
       [&](WsClient& c, const std::string&) {
         ASSERT_TRUE(c.Upgrade());
         ASSERT_TRUE(c.ReadFrame());
         c.SendFrame(1, "{not json");
       },
       "disconnected: bad hello"},
      {"never reads",
       [&](WsClient& c, const std::string& h) {
         upgraded(c, h);
         const std::string ping = WsClient::Frame(0x9, std::string(125, 'p'));
         std::string burst;
         for (int i = 0; i < 64; ++i) burst += ping;
         // Pongs pile up in the server once the socket's buffers are full, while this client
         // reads nothing.
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (std::chrono::steady_clock::now() < deadline && !logged(log, "bytes queued for a client that does not read")) {
           if (!c.SendRaw(burst)) break;
         }
       },
       "disconnected: more than 65536 bytes queued for a client that does not read"},
      {"slowloris upgrade",
       [&](WsClient& c, const std::string& h) {
         const std::string req = WsClient::UpgradeRequest(h, "http://" + h);
         c.SendRaw(req.substr(0, 20));  // and then a trickle that never ends the head
         for (int i = 0; i < 40 && !logged(log, "no whole request within the time limit"); ++i) {
           if (!c.SendRaw("X")) break;
           std::this_thread::sleep_for(milliseconds(50));  // the slow sender's pace
         }
       },
       "disconnected: no whole request within the time limit"},
      {"wrong origin",
       [&](WsClient& c, const std::string& h) {
         c.SendRaw(WsClient::UpgradeRequest(h, "http://evil.example"));
         const auto head = c.ReadHead();
         ASSERT_TRUE(head);
         EXPECT_TRUE(head->starts_with("HTTP/1.1 403")) << *head;
       },
       "refused: origin \"http://evil.example\" does not match host"},
      {"no origin",
       [&](WsClient& c, const std::string& h) {
         c.SendRaw(WsClient::UpgradeRequest(h, ""));
         const auto head = c.ReadHead();
         ASSERT_TRUE(head);
         EXPECT_TRUE(head->starts_with("HTTP/1.1 403")) << *head;
       },
       "refused: origin \"\" does not match host"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    {
      WsClient c(server.Port(), 4096);
      ASSERT_TRUE(c.Connected());
      f.commit(c, server.Host());
      EXPECT_TRUE(waitLogged(log, f.logLine)) << f.name << "\n" << allLines(log);
      c.ReadAll(std::chrono::seconds(5));  // the server closes it
    }
    // The bystander is still served: a key still changes its screen.
    ASSERT_TRUE(bystander.SendKeys(onLobby ? "q" : "\r"));
    onLobby = !onLobby;
    ASSERT_TRUE(screen.WaitText(onLobby ? "── Lobby ──" : "[Enter] Start  [Q] Quit")) << f.name << "\n"
                                                                                       << screen.Screen().Text();
    ssh.ClearOut();
    ASSERT_TRUE(ssh.Write(sshOnLobby ? "q" : "\r"));
    sshOnLobby = !sshOnLobby;
    ASSERT_TRUE(ssh.ReadContains(sshOnLobby ? "[C] Create Room" : "[Enter] Start", std::chrono::seconds(20))) << f.name;
  }
}

}  // namespace
}  // namespace umbervault::testing
