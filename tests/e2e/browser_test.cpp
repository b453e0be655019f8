// The real page in the system's headless Chromium, over its DevTools protocol: title, resize,
// quit, a second load with the same stored key, lobby, class screen, and a game shared with a
// player on the real OpenSSH client, into a fight.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "e2e/cdp_browser.h"
#include "e2e/pty_ssh.h"
#include "server/client_key.h"
#include "support/store_wait.h"
#include "support/temp_dir.h"
#include "web/web_test_server.h"

namespace umbervault::testing {
namespace {

// The terminal's rows as the page shows them.
constexpr std::string_view screenScript =
    "(() => { const t = window.umbervaultTerminal; if (!t) return ''; const b = t.buffer.active; const rows = [];"
    " for (let i = 0; i < t.rows; i++) { const l = b.getLine(b.viewportY + i); rows.push(l ? l.translateToString(true) : ''); }"
    " return rows.join('\\n'); })()";

class Page {
 public:
  Page(CdpBrowser& browser, std::string session) : b_(browser), s_(std::move(session)) {}

  std::string Text() {
    const auto v = b_.Eval(s_, std::string(screenScript));
    return v && v->is_string() ? v->get<std::string>() : "";
  }
  bool WaitText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return b_.WaitTrue(s_, std::string(screenScript) + ".includes(" + nlohmann::json(text).dump() + ")", limit);
  }
  // The first row holding text ("" when none).
  std::string RowWith(const std::string& text) {
    std::istringstream rows(Text());
    for (std::string row; std::getline(rows, row);) {
      if (row.find(text) != std::string::npos) return row;
    }
    return "";
  }
  CdpBrowser& Browser() { return b_; }
  const std::string& Session() const { return s_; }

 private:
  CdpBrowser& b_;
  std::string s_;
};

std::string rowWith(const VtermScreen& screen, const std::string& text) {
  const int64_t r = screen.FindRow(text);
  return r >= 0 ? screen.Row(r) : "";
}

// "Nearby rooms: [1]Combat [2]Empty ..." as (index, type) pairs.
std::vector<std::pair<int, std::string>> nearby(const std::string& row) {
  std::vector<std::pair<int, std::string>> rooms;
  const std::regex re(R"(\[(\d)\]([A-Za-z]+))");
  for (std::sregex_iterator it(row.begin(), row.end(), re), end; it != end; ++it) {
    rooms.emplace_back(std::stoi((*it)[1]), (*it)[2]);
  }
  return rooms;
}

// The browser leads the party room by room, Combat first, then rooms it has not entered;
// after every move both screens show the same rooms around the party. fight: one began.
void walkToFight(CdpBrowser& browser, const std::string& session, Page& page, PtySsh& ssh, bool& fight) {
  std::set<int> visited;
  int stale = 0;  // moves in a row into rooms entered before
  for (int move = 0; move < 40 && !fight && stale < 6; ++move) {
    const std::string before = page.RowWith("Nearby rooms:");
    const auto rooms = nearby(before);
    ASSERT_FALSE(rooms.empty()) << page.Text();
    // A fight if one is next door, else on through rooms that hold nothing to stop for (a shop
    // would open its own screen).
    std::optional<int> pick;
    std::vector<int> onward;
    for (const auto& [index, type] : rooms) {
      if (type == "Combat" || type == "Boss") pick = index;
      if (type == "Empty" || type == "Cleared" || type == "Treasure" || type == "Event") onward.push_back(index);
    }
    for (const int index : onward) {
      if (!pick && !visited.contains(index)) pick = index;  // somewhere new first
    }
    if (!pick && !onward.empty()) pick = onward[static_cast<size_t>(move) % onward.size()];
    for (const auto& [index, type] : rooms) {
      if (!pick && type == "Shop") pick = index;  // through the shop when nothing else is next door
    }
    if (!pick) return;  // nowhere to go on to
    stale = visited.insert(*pick).second ? 0 : stale + 1;
    ASSERT_TRUE(browser.Type(session, std::to_string(*pick)));
    if (page.WaitText("[1]Attack", std::chrono::seconds(3))) {
      fight = true;
      break;
    }
    // No fight there: the party stands in the new room, seen alike by both players (a shop is
    // left at once).
    const std::string ahead = "(() => { const s = " + std::string(screenScript) +
                              "; return s.includes('Nearby rooms:') || s.includes('Leave Shop'); })()";
    // Entering a shop switches screens on the player's next key: one the game ignores.
    if (!browser.WaitTrue(session, ahead, std::chrono::seconds(2))) {
      ASSERT_TRUE(browser.Type(session, "x"));
    }
    ASSERT_TRUE(browser.WaitTrue(session, ahead)) << before << "\n" << page.Text();
    if (page.Text().find("Leave Shop") != std::string::npos) {
      ASSERT_TRUE(browser.Type(session, "q"));
      ASSERT_TRUE(page.WaitText("Nearby rooms:")) << page.Text();
    }
    const std::string after = page.RowWith("Nearby rooms:");
    // Outside a fight a screen redraws on its player's own keys: a key the game screen ignores
    // makes it take a fresh snapshot.
    ssh.Type("x");
    ASSERT_TRUE(ssh.WaitScreen([&](const VtermScreen& s) {
      return rowWith(s, "Nearby rooms:") == after || s.FindRow("Leave Shop") >= 0;
    })) << "browser: " << after << "\nssh: " << ssh.Screen().Text();
    if (ssh.Screen().FindRow("Leave Shop") >= 0) ssh.Type("q");
    ASSERT_TRUE(ssh.WaitScreen([&](const VtermScreen& s) { return rowWith(s, "Nearby rooms:") == after; }))
        << "browser: " << after << "\nssh: " << rowWith(ssh.Screen(), "Nearby rooms:");
  }
}

TEST(Browser, RealPagePlaysResizesQuitsKeepsItsKeyAndSharesAGameWithSsh) {
  WebTestServer::Options options;
  options.withSsh = true;
  WebTestServer server(options);
  ASSERT_GT(server.Port(), 0);
  ASSERT_GT(server.SshPort(), 0);
  TempDir profile;
  CdpBrowser browser(profile.path(), 1280, 900);
  const std::string session = browser.OpenPage();
  ASSERT_FALSE(session.empty()) << "chromium did not start: " << browser.LastError();
  ASSERT_TRUE(browser.Resize(session, 1280, 900));
  Page page(browser, session);
  const std::string url = "http://" + server.Host() + "/";

  // Title, through the page's own scripts only.
  ASSERT_TRUE(browser.Navigate(session, url));
  ASSERT_TRUE(page.WaitText("[Enter] Start  [Q] Quit")) << page.Text();
  ASSERT_TRUE(server.WaitBuilt(1));
  const std::string fingerprint = server.Built()[0].Fingerprint;
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("SHA256:[A-Za-z0-9+/]{43}"))) << fingerprint;
  EXPECT_GE(server.Built()[0].Width, 80);
  EXPECT_GE(server.Built()[0].Height, 24);

  // The window shrinks below the minimum and grows again: the terminal follows.
  ASSERT_TRUE(browser.Resize(session, 500, 300));
  ASSERT_TRUE(page.WaitText("Terminal too small")) << page.Text();
  ASSERT_TRUE(browser.Resize(session, 1280, 900));
  ASSERT_TRUE(page.WaitText("A Co-op Roguelike Adventure")) << page.Text();

  // Quit: the page says the connection closed.
  ASSERT_TRUE(browser.Type(session, "q"));
  ASSERT_TRUE(browser.WaitTrue(session, "!document.getElementById('closed').hidden"));

  // A second load finds the stored key: the same fingerprint, the same profile.
  ASSERT_TRUE(browser.Navigate(session, url));
  ASSERT_TRUE(page.WaitText("[Enter] Start  [Q] Quit")) << page.Text();
  ASSERT_TRUE(server.WaitBuilt(2));
  EXPECT_EQ(server.Built()[1].Fingerprint, fingerprint);
  ASSERT_TRUE(browser.PressEnter(session));
  ASSERT_TRUE(page.WaitText("── Lobby ──")) << page.Text();
  ASSERT_TRUE(WaitForStore(server.Store()));  // the store's thread writes the profile
  EXPECT_EQ(server.Store().GetProfile(fingerprint).value_or("?"), "Adventurer");

  // The browser makes a room and an SSH player joins it by its code; the browser leads the
  // party room by room until a fight. A floor whose reachable rooms hold none is left (both
  // quit) for a new room.
  const ClientKey key((profile.path() / "id").string());
  std::set<std::string> oldRooms;
  std::unique_ptr<PtySsh> sshPlayer;
  bool fight = false;
  for (int attempt = 0; attempt < 4 && !fight; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(browser.Type(session, "q"));
      sshPlayer->Type("q");
      ASSERT_TRUE(browser.WaitTrue(session, "!document.getElementById('closed').hidden"));
      ASSERT_TRUE(browser.Navigate(session, url));
      ASSERT_TRUE(page.WaitText("[Enter] Start  [Q] Quit")) << page.Text();
      ASSERT_TRUE(browser.PressEnter(session));
      ASSERT_TRUE(page.WaitText("── Lobby ──")) << page.Text();
    }
    ASSERT_TRUE(browser.Type(session, "c"));
    ASSERT_TRUE(page.WaitText("── Choose Your Class ──")) << page.Text();
    ASSERT_TRUE(browser.PressEnter(session));
    ASSERT_TRUE(page.WaitText("── Umbervault B1 ──")) << page.Text();
    std::string code;
    for (const auto& room : server.Lobby().ListRooms()) {
      if (!oldRooms.contains(room.Code)) code = room.Code;
    }
    ASSERT_EQ(code.size(), 4u);
    oldRooms.insert(code);

    sshPlayer = std::make_unique<PtySsh>(server.SshPort(), key.path, 140, 60);
    PtySsh& ssh = *sshPlayer;
    ASSERT_TRUE(ssh.WaitText("[Enter] Start  [Q] Quit")) << ssh.Screen().Text();
    ssh.Type("\r");
    ASSERT_TRUE(ssh.WaitText("Adventurer's Room")) << ssh.Screen().Text();
    ssh.Type("j" + code + "\r");
    ASSERT_TRUE(ssh.WaitText("── Choose Your Class ──")) << ssh.Screen().Text();
    ssh.Type("\r");
    ASSERT_TRUE(ssh.WaitText("── Umbervault B1 ──")) << ssh.Screen().Text();
    ASSERT_TRUE(page.WaitText("Nearby rooms:")) << page.Text();
    ASSERT_TRUE(ssh.WaitText("Nearby rooms:")) << ssh.Screen().Text();
    walkToFight(browser, session, page, ssh, fight);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(fight) << page.Text();
  PtySsh& ssh = *sshPlayer;
  // Both players are in the same fight (the SSH screen polls once it saw the fight begin).
  ssh.Type("x");
  ASSERT_TRUE(ssh.WaitText("[1]Attack")) << ssh.Screen().Text();
  ASSERT_TRUE(browser.Type(session, "1"));  // the browser attacks; the turn resolves for both
  EXPECT_TRUE(page.WaitText("(Warrior)"));
  EXPECT_TRUE(ssh.WaitText("(Warrior)"));

  // The page at /watch is the spectator's entrance.
  const std::string watcher = browser.OpenPage();
  ASSERT_FALSE(watcher.empty());
  ASSERT_TRUE(browser.Resize(watcher, 1280, 900));
  Page watch(browser, watcher);
  ASSERT_TRUE(browser.Navigate(watcher, url + "watch"));
  ASSERT_TRUE(watch.WaitText("── Watch a Game ──")) << watch.Text();
  EXPECT_TRUE(watch.WaitText("Adventurer's Room")) << watch.Text();
}

}  // namespace
}  // namespace umbervault::testing
