// The session model through the real terminal runtime: sizes, the title screen, the lobby with
// its code entry, and class selection; plus the key predicates and name cleaning.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "tui/keys.h"
#include "tui/style.h"
#include "ui/model.h"
#include "ui/sanitize.h"
#include "store/db.h"
#include "support/store_wait.h"
#include "support/temp_dir.h"
#include "ui_env.h"
#include "screen_driver.h"

namespace umbervault::ui_test {
namespace {

using tui::KeyCode;

TEST(KeyPredicates, TextsAndCodes) {
  struct Case {
    tui::KeyMsg key;
    bool enter, quit, up, down;
  };
  const auto code = [](KeyCode c) { return static_cast<int64_t>(c); };
  const Case cases[] = {
      {{code(KeyCode::KeyEnter), "enter", ""}, true, false, false, false},
      {{0, "enter", ""}, true, false, false, false},
      {{code(KeyCode::KeyEnter), "", ""}, true, false, false, false},
      {{code(KeyCode::KeyRunes), "q", "q"}, false, true, false, false},
      {{code(KeyCode::KeyRunes), "Q", "Q"}, false, false, false, false},
      {{code(KeyCode::KeyCtrlC), "ctrl+c", ""}, false, true, false, false},
      {{code(KeyCode::KeyCtrlC), "", ""}, false, true, false, false},
      {{code(KeyCode::KeyUp), "up", ""}, false, false, true, false},
      {{code(KeyCode::KeyUp), "", ""}, false, false, true, false},
      {{0, "up", ""}, false, false, true, false},
      {{code(KeyCode::KeyDown), "down", ""}, false, false, false, true},
      {{code(KeyCode::KeyDown), "", ""}, false, false, false, true},
      {{code(KeyCode::KeyRunes), "k", "k"}, false, false, false, false},
      {{code(KeyCode::KeyRunes), "Enter", "E"}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.key.Code << " text '" << c.key.Text << "'");
    EXPECT_EQ(ui::isEnter(c.key), c.enter);
    EXPECT_EQ(ui::isQuit(c.key), c.quit);
    EXPECT_EQ(ui::isUp(c.key), c.up);
    EXPECT_EQ(ui::isDown(c.key), c.down);
  }
  const tui::KeyMsg c{code(KeyCode::KeyRunes), "c", "c"};
  EXPECT_TRUE(ui::isKey(c, {"j", "c"}));
  EXPECT_FALSE(ui::isKey(c, {"C"}));
  EXPECT_FALSE(ui::isKey(c, {}));
}

TEST(CleanText, StripsControlsKeepsCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Adventurer", "Adventurer"},
      {"Ev\x1b[2Jil", "Ev[2Jil"},                  // ESC
      {"a\x07\x08\tb\r\nc", "abc"},                // C0
      {"a\x7f" "b", "ab"},                         // DEL
      {"a\xc2\x9b" "31mb", "a31mb"},               // C1 CSI as UTF-8
      {"a\x9b" "b", "ab"},                         // raw C1 byte (not UTF-8)
      {"Zoë 日本 ░", "Zoë 日本 ░"},
      {"cut\xe6\x97", "cut"},                      // truncated sequence
      {"\xc0\xaf", ""},                            // overlong encoding
      {"\xed\xa0\x80x", "x"},                      // surrogate
      {"", ""},
      {"evil\u202Egnp.exe", "evilgnp.exe"},        // bidi override (Cf)
      {"a\u2066b\u2069c", "abc"},                  // bidi isolates (Cf)
      {"zero\u200Bwidth\uFEFF", "zerowidth"},       // zero-width space, BOM (Cf)
      {"line\u2028para\u2029end", "lineparaend"},  // separators (Zl, Zp)
      {"\u00A0nbsp\u3000", "\u00A0nbsp\u3000"},    // space separators (Zs) stay
  };
  for (const Case& c : cases) EXPECT_EQ(ui::CleanText(c.in), c.out) << c.in;
}

TEST(CleanText, NamesCutTo24Columns) {
  struct Case {
    std::string in, out;
  };
  const std::string w24(24, 'w');
  const Case cases[] = {
      {"Adventurer", "Adventurer"},
      {w24, w24},                                              // exactly the limit
      {w24 + "x", std::string(23, 'w') + "…"},
      {std::string(10000, 'A'), std::string(23, 'A') + "…"},
      {"日本語の名前はとても長いですね", "日本語の名前はとても長…"},  // double width: 22 + 1
      {"ab日本語の名前はとても長いですね", "ab日本語の名前はとても…"},  // 22 + 1: no half character
      {"Zo\u00EB\u0301" + std::string(30, 'e'), "Zo\u00EB\u0301" + std::string(20, 'e') + "…"},  // combining mark: no column
      {"\u202E" + w24 + "\u200B", w24},                       // cleaned before it is measured
  };
  for (const Case& c : cases) {
    const std::string got = ui::CleanName(c.in);
    EXPECT_EQ(got, c.out) << c.in.substr(0, 40);
    EXPECT_LE(tui::LineWidth(got), ui::maxNameColumns);
  }
  EXPECT_EQ(ui::CutToColumns("abcdef", 3), "ab…");
  EXPECT_EQ(ui::CutToColumns("abc", 3), "abc");
  EXPECT_EQ(ui::CutToColumns("abc", 0), "");
}

TEST(Model, NewModelDefaultsAndSizes) {
  ScreenDriver d(nullptr, nullptr, "", 0, 0);
  EXPECT_EQ(d.model().width, 80);
  EXPECT_EQ(d.model().height, 24);
  EXPECT_EQ(d.model().screen, ui::screen::screenTitle);
  EXPECT_TRUE(d.Shows("A Co-op Roguelike Adventure")) << d.Text();

  d.Resize(79, 40);
  EXPECT_EQ(d.Text(), "Terminal too small (79x40). Minimum: 80x24.");
  // 0 x 0 means 80 x 24 to the model (the terminal itself is the server's to clamp).
  d.Resize(0, 0);
  EXPECT_EQ(d.model().width, 80);
  EXPECT_EQ(d.model().height, 24);
  EXPECT_NE(d.model().View().find("[Enter] Start  [Q] Quit"), std::string::npos);
  d.Resize(80, 24);
  EXPECT_TRUE(d.Shows("[Enter] Start  [Q] Quit")) << d.Text();
  d.Resize(120, 23);
  EXPECT_EQ(d.Text(), "Terminal too small (120x23). Minimum: 80x24.");

  // Keys act on the hidden screen.
  d.Type(kEnter);
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  d.Resize(100, 40);
  EXPECT_TRUE(d.Shows("── Lobby ──")) << d.Text();
}

TEST(Title, QuitKeys) {
  struct Case {
    std::string bytes;
    bool quits;
  };
  for (const Case& c : {Case{"Q", false}, Case{"x", false}, Case{"q", true}, Case{std::string(kCtrlC), true}}) {
    SCOPED_TRACE(c.bytes);
    ScreenDriver d(nullptr, nullptr);
    d.Type(c.bytes);
    EXPECT_EQ(d.program().Done(), c.quits);
    if (c.quits) {
      EXPECT_FALSE(d.screen().AltScreen());  // the terminal was restored
    } else {
      EXPECT_TRUE(d.Shows("A Co-op Roguelike Adventure"));
    }
  }
}

TEST(Title, ProfilesDecideTheName) {
  UiEnv env;
  ASSERT_TRUE(env.db->SaveProfile("SHA256:known", "Zoë\x1b[5m").has_value());
  struct Case {
    std::string fingerprint, room;
  };
  const Case cases[] = {
      {"", "Adventurer's Room"},
      {"SHA256:new", "Adventurer's Room"},
      {"SHA256:known", "Zoë[5m's Room"},  // drawn without its control characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    ScreenDriver d(env.lobby.get(), env.db.get(), c.fingerprint);
    d.Type(kEnter);
    d.Type("q");  // back to the title, then a freshly loaded lobby
    d.Type(kEnter);
    d.Type("c");
    EXPECT_TRUE(d.Shows("── Choose Your Class ──"));
    ScreenDriver other(env.lobby.get(), env.db.get());
    other.Type(kEnter);
    EXPECT_TRUE(other.Shows(c.room + " [" + d.model().roomCode + "] (1/4) Waiting")) << other.Text();
  }
  // The new key's profile was written once as "Adventurer"; the stored name was kept.
  ASSERT_TRUE(testing::WaitForStore(*env.db));
  EXPECT_EQ(env.db->GetProfile("SHA256:new").value_or("?"), "Adventurer");
  EXPECT_EQ(env.db->GetProfile("SHA256:known").value_or("?"), "Zoë\x1b[5m");
  EXPECT_FALSE(env.db->GetProfile("").has_value());
}

TEST(Title, AFailingStoreKeepsTheStoredNameAndStoresNothing) {
  UiEnv env;  // its lobby; the store below fails its profile reads while failReads is set
  testing::TempDir dir;
  std::atomic<bool> failReads{false};
  store::OpenOptions options;
  options.transactionHook = [&failReads](std::string_view op) { return op == "read profile" && failReads ? EIO : 0; };
  auto opened = store::Open(dir.file("faulty.db"), options);
  ASSERT_TRUE(opened) << opened.error().message;
  store::DB& db = **opened;
  ASSERT_TRUE(db.SaveProfile("SHA256:known", "Zoë"));
  failReads = true;
  for (const std::string fingerprint : {"SHA256:known", "SHA256:new"}) {
    SCOPED_TRACE(fingerprint);
    ScreenDriver d(env.lobby.get(), &db, fingerprint);
    d.Type(kEnter);
    EXPECT_EQ(d.model().playerName, "Adventurer");  // shown for this session only
  }
  failReads = false;
  EXPECT_EQ(db.GetProfile("SHA256:known").value_or("?"), "Zoë");  // not overwritten
  const auto unknown = db.GetProfile("SHA256:new");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().IsNotFound());  // not stored either
}

TEST(Title, WithoutStoreOrLobby) {
  ScreenDriver d(nullptr, nullptr, "SHA256:x");
  d.Type(kEnter);
  EXPECT_EQ(d.model().playerName, "Adventurer");
  EXPECT_TRUE(d.Shows("No rooms available. Create one!"));
  for (std::string_view key : {std::string_view("c"), kEnter, kDown}) {
    d.Type(key);
    EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  }
  d.Type("j");
  d.Type("ab");
  EXPECT_TRUE(d.Shows("Enter room code: [AB__]"));
  d.Type("cd");
  d.Type(kEnter);  // no lobby: the entry just closes
  EXPECT_FALSE(d.Shows("Enter room code"));
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  d.Type("q");
  EXPECT_TRUE(d.Shows("A Co-op Roguelike Adventure"));
}

TEST(Screens, TickOutsideTheGameChangesNothing) {
  UiEnv env;
  ScreenDriver d(env.lobby.get(), env.db.get());
  const auto tickOnce = [&] {
    const std::string before = d.Text();
    const auto screenBefore = d.model().screen;
    d.Send(tui::MakeMsg(ui::tickMsg{}));
    EXPECT_EQ(d.Text(), before);
    EXPECT_EQ(d.model().screen, screenBefore);
    EXPECT_FALSE(d.program().NextDeadline().has_value());
  };
  tickOnce();       // title
  d.Type(kEnter);
  tickOnce();       // lobby
  d.Type("c");
  tickOnce();       // class selection
}

// The row of the lobby list showing code, or -1.
int64_t RoomRow(const ScreenDriver& d, const std::string& code) { return d.screen().FindRow("[" + code + "]"); }

TEST(Lobby, CodeEntry) {
  UiEnv env;
  ScreenDriver d(env.lobby.get(), env.db.get());
  d.Type(kEnter);
  d.Type("j");
  EXPECT_TRUE(d.Shows("  Enter room code: [____]  (Esc to cancel)"));
  struct Step {
    std::string keys, shown;
  };
  const Step steps[] = {
      {"a", "[A___]"},
      {"b", "[AB__]"},
      {"é", "[AB__]"},          // not printable ASCII: ignored
      {"\x1b[A", "[AB__]"},     // Up types nothing
      {"cd", "[ABCD]"},
      {"e", "[ABCD]"},          // a fifth character is refused
      {"\x7f", "[ABC_]"},
      {"\r", "[ABC_]"},         // Enter needs four characters; the entry stays open
      {"\x7f\x7f\x7f", "[____]"},
      {"\x7f", "[____]"},       // Backspace on an empty entry
      {"qj", "[QJ__]"},         // "q" and "j" are typed like any other character
  };
  for (const Step& s : steps) {
    d.Type(s.keys);
    EXPECT_TRUE(d.Shows("Enter room code: " + s.shown)) << s.keys << "\n" << d.Text();
  }
  d.Type(kEsc);
  EXPECT_FALSE(d.Shows("Enter room code"));
  d.Type("j");
  EXPECT_TRUE(d.Shows("Enter room code: [____]")) << "Esc emptied the entry";
  d.Type(kEsc);
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
}

TEST(Lobby, JoinByCode) {
  UiEnv env;
  const std::string full = env.lobby->CreateRoom("Full Room").value();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(env.lobby->JoinRoom(full, "P").has_value());
  const std::string open = env.lobby->CreateRoom("Open Room").value();

  ScreenDriver d(env.lobby.get(), env.db.get());
  d.Type(kEnter);
  EXPECT_TRUE(d.Shows("Full Room [" + full + "] (4/4) Waiting")) << d.Text();

  // A full room: the entry closes, the player stays, nothing is shown.
  d.Type("j" + full + "\r");
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  EXPECT_FALSE(d.Shows("Enter room code"));
  EXPECT_EQ(env.lobby->GetRoom(full)->Players.size(), 4u);
  // An unknown code likewise.
  d.Type("jZZZZ\r");
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  EXPECT_FALSE(d.Shows("Enter room code"));

  // Lower-case letters are typed as capitals and join.
  std::string lower = open;
  for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
  d.Type("j" + lower);
  EXPECT_TRUE(d.Shows("Enter room code: [" + open + "]"));
  d.Type(kEnter);
  EXPECT_TRUE(d.Shows("── Choose Your Class ──")) << d.Text();
  EXPECT_EQ(d.model().roomCode, open);
  EXPECT_EQ(env.lobby->GetRoom(open)->Players, std::vector<std::string>{"Adventurer"});
  EXPECT_FALSE(d.model().lobbyState.joining);
  EXPECT_TRUE(d.model().lobbyState.codeInput.empty());
}

TEST(Lobby, CursorCreateAndReload) {
  UiEnv env;
  ScreenDriver d(env.lobby.get(), env.db.get());
  d.Type(kEnter);
  EXPECT_TRUE(d.Shows("│   No rooms available. Create one!"));
  d.Type(kEnter);
  d.Type(kDown);
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);

  std::vector<std::string> codes;
  for (const char* name : {"One", "Two", "Three"}) codes.push_back(env.lobby->CreateRoom(name).value());
  // Not shown until the player leaves to the title and comes back.
  EXPECT_TRUE(d.Shows("No rooms available"));
  d.Type("q");
  d.Type(kEnter);
  EXPECT_FALSE(d.Shows("No rooms available"));

  // Rows in list order; the marker moves within them.
  std::vector<int64_t> rows;
  for (const auto& room : d.model().lobbyState.rooms) rows.push_back(RoomRow(d, room.Code));
  ASSERT_EQ(rows.size(), 3u);
  const auto markedRow = [&] {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (d.screen().Row(rows[i]).starts_with("│ > ")) return static_cast<int64_t>(i);
    }
    return int64_t{-1};
  };
  EXPECT_EQ(markedRow(), 0);
  const std::pair<std::string_view, int64_t> moves[] = {{kUp, 0}, {kDown, 1}, {kDown, 2}, {kDown, 2}, {kUp, 1}};
  for (const auto& [key, want] : moves) {
    d.Type(key);
    EXPECT_EQ(markedRow(), want);
  }
  // Texts compare exactly, and only "q" leaves the lobby (to the title, not out).
  for (std::string_view ignored : {std::string_view("C"), std::string_view("J"), std::string_view("Q"), kCtrlC}) {
    d.Type(ignored);
    EXPECT_EQ(d.model().screen, ui::screen::screenLobby) << ignored;
    EXPECT_FALSE(d.program().Done()) << ignored;
    EXPECT_FALSE(d.Shows("Enter room code"));
  }
  // Enter joins the marked room.
  const std::string chosen = d.model().lobbyState.rooms[1].Code;
  d.Type(kEnter);
  EXPECT_EQ(d.model().roomCode, chosen);
  EXPECT_TRUE(d.Shows("── Choose Your Class ──"));

  // "c" makes and joins a room named after the player, seen by others once they reload.
  ScreenDriver maker(env.lobby.get(), env.db.get());
  maker.Type(kEnter);
  maker.Type("c");
  EXPECT_TRUE(maker.Shows("── Choose Your Class ──"));
  ScreenDriver viewer(env.lobby.get(), env.db.get());
  viewer.Type(kEnter);
  EXPECT_TRUE(viewer.Shows("Adventurer's Room [" + maker.model().roomCode + "] (1/4) Waiting")) << viewer.Text();
}

TEST(ClassSelect, CursorBoundsAndChoice) {
  UiEnv env;
  ScreenDriver d(env.lobby.get(), env.db.get());
  d.Type(kEnter);
  d.Type("c");
  const auto marked = [&] { return d.screen().Row(d.screen().FindRow("> ")); };
  EXPECT_EQ(marked(), "> Warrior");
  d.Type(kUp);
  EXPECT_EQ(marked(), "> Warrior");
  d.Type(std::string(kDown) + std::string(kDown) + std::string(kDown));
  EXPECT_EQ(marked(), "> Rogue");
  d.Type(kDown);
  EXPECT_EQ(marked(), "> Rogue");
  d.Type(kUp);
  // No key leads back or out of this screen.
  for (std::string_view key : {std::string_view("x"), kEsc, std::string_view("q"), kCtrlC}) d.Type(key);
  EXPECT_EQ(marked(), "> Healer");
  EXPECT_EQ(d.model().screen, ui::screen::screenClassSelect);
  EXPECT_FALSE(d.program().Done());
  d.Type(kEnter);
  EXPECT_TRUE(d.Shows("── Umbervault B1 ──")) << d.Text();
  EXPECT_TRUE(d.Shows("Adventurer (Healer) ████████████████████ 90/90  Gold: 0"));
}

TEST(ClassSelect, WithoutLobbyOrRoomEnterDoesNothing) {
  UiEnv env;
  ScreenDriver none(nullptr, nullptr);
  none.model().screen = ui::screen::screenClassSelect;
  none.Type(kEnter);
  EXPECT_EQ(none.model().screen, ui::screen::screenClassSelect);
  EXPECT_EQ(none.model().session, nullptr);

  ScreenDriver lost(env.lobby.get(), env.db.get());
  lost.model().screen = ui::screen::screenClassSelect;
  lost.model().roomCode = "NONE";
  lost.Type(kEnter);
  EXPECT_EQ(lost.model().screen, ui::screen::screenClassSelect);
  EXPECT_TRUE(env.lobby->ListRooms().empty());
}

TEST(ClassSelect, FirstConfirmStartsSoloGameLaterOnesJoinIt) {
  UiEnv env;
  ScreenDriver first(env.lobby.get(), env.db.get());
  first.Type(kEnter);
  first.Type("c");
  const std::string code = first.model().roomCode;
  ScreenDriver second(env.lobby.get(), env.db.get());
  second.Type(kEnter);
  second.Type("j" + code + "\r");
  ASSERT_EQ(second.model().screen, ui::screen::screenClassSelect);

  first.Type(kEnter);
  auto session = env.lobby->GetRoom(code)->Session;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(first.model().session, session);
  auto state = session->GetState();
  EXPECT_TRUE(state.SoloMode);
  EXPECT_EQ(state.Players.size(), 1u);
  EXPECT_EQ(state.FloorNum, 1);

  second.Type(std::string(kDown) + "\r");
  EXPECT_EQ(second.model().session, session);
  state = session->GetState();
  EXPECT_TRUE(state.SoloMode);
  ASSERT_EQ(state.Players.size(), 2u);
  EXPECT_EQ(state.Players[1]->Class, entity::Class::ClassMage);
  EXPECT_EQ(first.model().heroID, 0);
  EXPECT_EQ(second.model().heroID, 1);
  // The joiner sees both heroes at once; the first sees the newcomer at the next key.
  EXPECT_TRUE(second.Shows("Adventurer (Warrior)"));
  EXPECT_TRUE(second.Shows("Adventurer (Mage)"));
  first.Type("x");
  EXPECT_TRUE(first.Shows("Adventurer (Mage)")) << first.Text();
}

}  // namespace
}  // namespace umbervault::ui_test
