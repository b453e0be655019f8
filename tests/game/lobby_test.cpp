#include "game/lobby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "game/lobby_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_random.h"
#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using util::Draw;

TEST(RoomCode, AlphabetHasNoIOrO) {
  EXPECT_EQ(CodeAlphabet.size(), 24u);
  EXPECT_EQ(CodeAlphabet.find('I'), std::string_view::npos);
  EXPECT_EQ(CodeAlphabet.find('O'), std::string_view::npos);
  // Four letters out of 24 make 24 * 24 * 24 * 24 = 331776 codes.
  EXPECT_EQ(CodeSpace, 331776u);
}

TEST(RoomCode, FourLettersOfTheAlphabet) {
  for (int i = 0; i < 2000; ++i) {
    const std::string code = generateCode();
    ASSERT_EQ(code.size(), 4u);
    for (char c : code) ASSERT_NE(CodeAlphabet.find(c), std::string_view::npos) << code;
  }
}

TEST(RoomCode, DrawsMapToLettersInOrder) {
  // 0 and 23 are the two ends of the draw range and give A and Z.
  util::ScriptedRandom script({int64_t{0}, int64_t{23}, int64_t{8}, int64_t{13}});
  EXPECT_EQ(generateCode(), "AZJP");  // index 8 is J (no I), 13 is P (no O)
  EXPECT_EQ(script.Mismatches(), 0u);
}

TEST(Lobby, CreateRoomRedrawsATakenCode) {
  Lobby lobby;
  std::vector<Draw> draws = CodeDraws("ABCD");
  for (const Draw& d : CodeDraws("ABCD")) draws.push_back(d);  // collides
  for (const Draw& d : CodeDraws("WXYZ")) draws.push_back(d);
  util::ScriptedRandom script(draws);
  EXPECT_EQ(MustCreate(lobby, "First"), "ABCD");
  EXPECT_EQ(MustCreate(lobby, "Second"), "WXYZ");
  // All twelve draws are used: four for the first room, four for the collision and four for the
  // new code. A taken code is thus redrawn whole, not altered letter by letter.
  EXPECT_EQ(script.Remaining(), 0u);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(lobby.GetRoom("ABCD")->Name, "First");
  EXPECT_EQ(lobby.GetRoom("WXYZ")->Name, "Second");
}

TEST(Lobby, CreatingARoomLogsItsCodeButNotItsName) {
  Lobby lobby;
  util::ScriptedRandom script(CodeDraws("QWER"));
  util::LogCapture log;
  // The name carries a terminal escape sequence that clears the screen. The log line identifies
  // the room by its code alone, which holds nothing but letters of the alphabet.
  ASSERT_EQ(MustCreate(lobby, "Mallory\x1b[2J's Room"), "QWER");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" room QWER created\n"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("Mallory"), std::string::npos);
}

TEST(Lobby, NewRoomIsWaitingEmptyAndSessionless) {
  Lobby lobby;
  const std::string code = MustCreate(lobby, "Adventurer's Room");
  auto room = lobby.GetRoom(code);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->Code, code);
  EXPECT_EQ(room->Name, "Adventurer's Room");
  EXPECT_TRUE(room->Players.empty());
  EXPECT_EQ(room->Status, RoomStatus::RoomWaiting);
  // A room has no session until EnsureSession is called for it.
  EXPECT_EQ(room->Session, nullptr);
  EXPECT_EQ(String(RoomStatus::RoomWaiting), "Waiting");
  EXPECT_EQ(String(RoomStatus::RoomPlaying), "Playing");
}

TEST(Lobby, JoinKeepsOrderAndDuplicatesUpToFour) {
  Lobby lobby;
  const std::string code = MustCreate(lobby);
  // Names do not identify members: the second "Ann" takes a seat of her own and counts towards the
  // four.
  for (const char* name : {"Ann", "Bob", "Ann", "Cid"}) {
    EXPECT_TRUE(lobby.JoinRoom(code, name).has_value()) << name;
  }
  auto fifth = lobby.JoinRoom(code, "Dee");
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error().message, "room " + code + " is full");
  EXPECT_EQ(lobby.GetRoom(code)->Players, (std::vector<std::string>{"Ann", "Bob", "Ann", "Cid"}));
}

TEST(Lobby, JoinUnknownCodes) {
  Lobby lobby;
  util::ScriptedRandom script(CodeDraws("QWER"));
  ASSERT_EQ(MustCreate(lobby), "QWER");
  // Codes are matched exactly. Lower case, a prefix, a longer string and the empty string all
  // fail, although QWER exists.
  for (const char* code : {"ZZZZ", "qwer", "QWE", "QWERT", ""}) {
    auto r = lobby.JoinRoom(code, "Ann");
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error().message, std::string("room ") + code + " not found");
  }
  // The failed joins, including the near misses, have added nobody to the existing room.
  EXPECT_TRUE(lobby.GetRoom("QWER")->Players.empty());
  EXPECT_FALSE(lobby.GetRoom("qwer").has_value());
}

TEST(Lobby, EnsureSessionCreatesOncePerRoom) {
  Lobby lobby;
  const std::string a = MustCreate(lobby);
  const std::string b = MustCreate(lobby);
  auto sa = lobby.EnsureSession(a);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(lobby.EnsureSession(a), sa);
  EXPECT_EQ(lobby.GetRoom(a)->Session, sa);
  auto sb = lobby.EnsureSession(b);
  EXPECT_NE(sb, nullptr);
  EXPECT_NE(sb, sa);
  // The alphabet has no O, so "NONE" can never be the code of a room made here. Asking for it must
  // return null and, as the count below shows, add no room.
  EXPECT_EQ(lobby.EnsureSession("NONE"), nullptr);
  EXPECT_FALSE(lobby.GetRoom("NONE").has_value());
  EXPECT_EQ(lobby.ListRooms().size(), 2u);
}

TEST(Lobby, ListRoomsCopiesEveryRoom) {
  Lobby lobby;
  EXPECT_TRUE(lobby.ListRooms().empty());
  std::set<std::string> codes;
  for (int i = 0; i < 3; ++i) codes.insert(MustCreate(lobby, "R" + std::to_string(i)));
  ASSERT_EQ(codes.size(), 3u);
  const std::string first = *codes.begin();
  ASSERT_TRUE(lobby.JoinRoom(first, "Ann").has_value());
  auto session = lobby.EnsureSession(first);

  std::vector<LobbyRoom> rooms = lobby.ListRooms();
  std::set<std::string> listed;
  for (const LobbyRoom& r : rooms) {
    listed.insert(r.Code);
    if (r.Code == first) {
      EXPECT_EQ(r.Players, std::vector<std::string>{"Ann"});
      // The copied room refers to the same session object; the game itself is not copied.
      EXPECT_EQ(r.Session, session);
    }
  }
  EXPECT_EQ(listed, codes);
  // A copy is not the live room.
  rooms.front().Players.push_back("Mallory");
  EXPECT_LE(lobby.GetRoom(rooms.front().Code)->Players.size(), 1u);
}

TEST(Lobby, RoomStaysAfterItsGameEnds) {
  Lobby lobby(std::chrono::milliseconds(1));
  const std::string code = MustCreate(lobby);
  ASSERT_TRUE(lobby.JoinRoom(code, "Ann").has_value());
  auto session = lobby.EnsureSession(code);
  session->AddPlayer(entity::NewPlayer("Ann", entity::Class::ClassMage));
  session->StartGame();
  // Starting the game neither takes the room off the list nor replaces its session.
  EXPECT_EQ(lobby.ListRooms().size(), 1u);
  EXPECT_EQ(lobby.GetRoom(code)->Session, session);
  // Rooms keep admitting players while their game runs.
  EXPECT_TRUE(lobby.JoinRoom(code, "Bob").has_value());
}

// A finished game that nobody holds is let go while rooms are made; the lobby keeps its final
// state, and a later joiner gets a game made again from it: over, as it ended, the new hero no
// player of the run. A finished game still held is never let go.
TEST(Lobby, AFinishedGameNobodyHoldsIsKeptAsItsFinalState) {
  util::LogCapture quiet;
  Lobby lobby(std::chrono::milliseconds(1));
  const std::string code = MustCreate(lobby, "Let go");
  const std::string heldCode = MustCreate(lobby, "Held");
  EndGame(lobby, code);
  EndGame(lobby, heldCode);
  // This reference is what keeps the second game from being let go.
  const std::shared_ptr<GameSession> held = lobby.EnsureSession(heldCode);
  GameState before;
  // A weak_ptr shows whether the session was destroyed without keeping it alive itself.
  std::weak_ptr<GameSession> gone;
  {
    // The block ends this reference, so that afterwards the test holds nothing of the first game.
    const auto session = lobby.EnsureSession(code);
    before = session->GetState();
    gone = session;
  }
  // Finished games are let go in the course of making rooms, so creating some gives the lobby its
  // chance.
  for (int i = 0; i < 8; ++i) MustCreate(lobby);
  EXPECT_TRUE(gone.expired());
  // Looking the room up does not make the game again; only EnsureSession does that.
  EXPECT_EQ(lobby.GetRoom(code)->Session, nullptr);
  EXPECT_EQ(lobby.GetRoom(heldCode)->Session, held);
  EXPECT_EQ(lobby.EnsureSession(heldCode), held);
  // Still an over room, last in the order; not a game going on.
  EXPECT_EQ(Names(lobby.ListRooms()).back(), "Let go");
  EXPECT_TRUE(lobby.ListGames().empty());

  const auto again = lobby.EnsureSession(code);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Over());
  EXPECT_EQ(lobby.EnsureSession(code), again);
  EXPECT_EQ(lobby.GetRoom(code)->Session, again);
  const int64_t late = again->AddPlayer(entity::NewPlayer("Cy", entity::Class::ClassRogue));
  // Starting and entering a room must have no effect on a finished game: the checks below find the
  // phase, floor and turn as they ended.
  again->StartGame();
  again->EnterRoom(0);
  const GameState after = again->GetState();
  EXPECT_EQ(after.Phase, GamePhase::PhaseResult);
  EXPECT_TRUE(after.GameOver);
  EXPECT_EQ(after.Victory, before.Victory);
  EXPECT_EQ(after.FloorNum, before.FloorNum);
  EXPECT_EQ(after.TurnNum, before.TurnNum);
  EXPECT_EQ(std::vector<std::string>(after.CombatLog.begin(), after.CombatLog.end()),
            std::vector<std::string>(before.CombatLog.begin(), before.CombatLog.end()));
  // The late hero is appended, so the heroes of the run keep their indexes and can be compared one
  // by one.
  ASSERT_EQ(after.Players.size(), before.Players.size() + 1);
  for (size_t i = 0; i < before.Players.size(); ++i) {
    EXPECT_EQ(after.Players[i]->Name, before.Players[i]->Name);
    EXPECT_EQ(after.Players[i]->HP, before.Players[i]->HP);
    EXPECT_EQ(after.Players[i]->Gold, before.Players[i]->Gold);
  }
  // Being in the player list is not enough to count as having played: index 0 did, the late hero
  // did not.
  EXPECT_TRUE(PlayedTheRun(after, 0));
  EXPECT_FALSE(PlayedTheRun(after, late));
}

// The seven rooms, and A's game made (a session that is not over changes nothing).
class LobbyOrder : public SevenRooms {
 protected:
  void SetUp() override {
    SevenRooms::SetUp();
    lobby.EnsureSession(codes["A"]);
  }
};

TEST_F(LobbyOrder, JoinableThenFullThenOverEachNewestFirst) {
  // G, D and A are joinable, B is full, and F, E and C are over. E is full as well, but being over
  // decides its group.
  const std::vector<std::string> want{"G", "D", "A", "B", "F", "E", "C"};
  EXPECT_EQ(Names(lobby.ListRooms()), want);
  EXPECT_EQ(Names(lobby.ListRooms()), want);  // stable between calls

  // A room that fills up moves to the full rooms.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(lobby.JoinRoom(codes["G"], "P"));
  // G is newer than B and so comes first among the full rooms.
  EXPECT_EQ(Names(lobby.ListRooms()), (std::vector<std::string>{"D", "A", "G", "B", "F", "E", "C"}));
  // A room whose game ends moves to the end of the list's newest.
  EndGame(lobby, codes["A"]);
  // A was the last game to end but the first room made, so it comes after C: within a group the
  // time of creation counts, not the time of the end.
  EXPECT_EQ(Names(lobby.ListRooms()), (std::vector<std::string>{"D", "G", "B", "F", "E", "C", "A"}));
}

// Rooms with a game that is not over, newest first, whether full or not.
TEST_F(LobbyOrder, GamesGoingOnNewestFirst) {
  // Only A has a running session after SetUp. C, E and F are over, and the other rooms have none
  // yet.
  EXPECT_EQ(Names(lobby.ListGames()), (std::vector<std::string>{"A"}));
  lobby.EnsureSession(codes["B"]);  // full
  lobby.EnsureSession(codes["G"]);
  lobby.EnsureSession(codes["D"]);
  // The sessions were made in the order A, B, G, D; the list follows the creation of the rooms
  // instead.
  EXPECT_EQ(Names(lobby.ListGames()), (std::vector<std::string>{"G", "D", "B", "A"}));
  EndGame(lobby, codes["D"]);
  EXPECT_EQ(Names(lobby.ListGames()), (std::vector<std::string>{"G", "B", "A"}));
}

TEST_F(LobbyOrder, EveryPageIsASliceOfTheWholeOrder) {
  const std::vector<std::string> all = Names(lobby.ListRooms());
  ASSERT_EQ(all.size(), 7u);
  // Starts of 7 and above lie past the last room and must give an empty page with the full total.
  for (size_t first = 0; first <= 9; ++first) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{6}, size_t{7}, size_t{8}, SIZE_MAX}) {
      const RoomPage page = lobby.ListRoomsPage(first, count);
      EXPECT_EQ(page.Total, 7u);
      const size_t from = std::min(first, all.size());
      // Comparing count with what is left avoids adding first and SIZE_MAX, which would wrap
      // around. For first 5 and count 3, only 2 rooms are left, so the page ends at 7.
      const size_t to = count > all.size() - from ? all.size() : from + count;
      const std::vector<std::string> want(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.begin() + static_cast<std::ptrdiff_t>(to));
      EXPECT_EQ(Names(page.Rows), want) << "first " << first << " count " << count;
    }
  }
  const RoomPage empty = Lobby().ListRoomsPage(0, 20);
  EXPECT_EQ(empty.Total, 0u);
  EXPECT_TRUE(empty.Rows.empty());
}

TEST(Lobby, FullCodeSpaceIsReported) {
  util::LogCapture quiet;  // a line per room
  Lobby lobby(TurnTimeout, nullptr, LobbyLimits{.maxRooms = 0});  // no room ever retired
  for (size_t i = 0; i < CodeSpace; ++i) {
    auto code = lobby.CreateRoom("");
    ASSERT_TRUE(code.has_value()) << i;
  }
  auto extra = lobby.CreateRoom("one too many");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message, "no free room code");
  EXPECT_EQ(lobby.ListRooms().size(), CodeSpace);
}

}  // namespace
}  // namespace umbervault::game
