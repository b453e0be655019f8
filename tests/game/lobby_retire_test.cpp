// The lobby past its high-water mark: which rooms retire, in what order, how many per room made,
// the codes they free, the rooms a connection holds (never retired, first in the lobby), and the
// limits read from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scripted_random.h"
#include "game/lobby.h"
#include "game/lobby_fixture.h"
#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using namespace std::chrono_literals;

Lobby SmallLobby(size_t maxRooms) { return Lobby(1ms, nullptr, LobbyLimits{.maxRooms = maxRooms}); }

bool Present(const Lobby& lobby, const std::string& code) { return lobby.GetRoom(code).has_value(); }

// Log lines about retiring.
std::vector<std::string> RetireLines(const util::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Lines()) {
    if (line.find(" retired ") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(LobbyMarks, LowMarkIsATenthBelowTheHighOne) {
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 0}, {9, 8}, {10, 9}, {20, 18}, {20000, 18000}, {331776, 298599}};
  for (const auto& [high, low] : cases) EXPECT_EQ(LowWaterMark(high), low) << high;
}

// Each case sets both variables (nullopt: unset) and reads them back.
TEST(LobbyMarks, LimitsComeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> maxRooms, perMinute;
    size_t wantMax;
    int64_t wantPerMinute;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, DefaultMaxRooms, DefaultRoomsPerMinute},
      {"500", "3", 500, 3},
      {"0", "0", 0, 0},  // keep every room; no quota
      {"999999999", "10", CodeSpace, 10},
      {"-5", "ten", DefaultMaxRooms, DefaultRoomsPerMinute},
      {"12x", "", DefaultMaxRooms, DefaultRoomsPerMinute},
  };
  for (const Case& c : cases) {
    if (c.maxRooms) setenv("UMBERVAULT_MAX_ROOMS", c.maxRooms->c_str(), 1); else unsetenv("UMBERVAULT_MAX_ROOMS");
    if (c.perMinute) setenv("UMBERVAULT_ROOMS_PER_MINUTE", c.perMinute->c_str(), 1); else unsetenv("UMBERVAULT_ROOMS_PER_MINUTE");
    const LobbyLimits limits = LimitsFromEnvironment();
    EXPECT_EQ(limits.maxRooms, c.wantMax) << c.maxRooms.value_or("unset");
    EXPECT_EQ(limits.roomsPerMinute, c.wantPerMinute) << c.perMinute.value_or("unset");
  }
  unsetenv("UMBERVAULT_MAX_ROOMS");
  unsetenv("UMBERVAULT_ROOMS_PER_MINUTE");
}

// Up to the mark every room stays; the room made at the mark first retires the least recently
// used ones down to the low mark, and one log line counts them.
TEST(LobbyRetire, NothingRetiresBelowTheMarkThenDownToTheLowMark) {
  util::LogCapture log;
  Lobby lobby = SmallLobby(20);
  std::vector<std::string> codes;
  for (int i = 0; i < 20; ++i) codes.push_back(MustCreate(lobby));
  EXPECT_EQ(lobby.RoomCount(), 20u);
  EXPECT_TRUE(RetireLines(log).empty());
  for (const std::string& code : codes) EXPECT_TRUE(Present(lobby, code));

  const std::string newest = MustCreate(lobby);
  EXPECT_EQ(lobby.RoomCount(), 19u);  // 18 left, then the new one
  EXPECT_FALSE(Present(lobby, codes[0]));
  EXPECT_FALSE(Present(lobby, codes[1]));
  for (size_t i = 2; i < codes.size(); ++i) EXPECT_TRUE(Present(lobby, codes[i])) << i;
  EXPECT_TRUE(Present(lobby, newest));
  const auto lines = RetireLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" retired 2 rooms nobody held, 18 left\n"), std::string::npos) << lines[0];
}

// Each room made retires at most RetirePerRoom rooms; the whole way down is one log line.
TEST(LobbyRetire, BoundedWorkPerRoomAndOneLinePerBatch) {
  util::LogCapture log;
  Lobby lobby = SmallLobby(1000);
  for (int i = 0; i < 1000; ++i) MustCreate(lobby);
  std::vector<size_t> counts;
  for (int i = 0; i < 6; ++i) {
    MustCreate(lobby);
    counts.push_back(lobby.RoomCount());
  }
  // 1000 - 32 + 1, ... until 900 are left, then rooms are added again.
  EXPECT_EQ(counts, (std::vector<size_t>{969, 938, 907, 901, 902, 903}));
  const auto lines = RetireLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" retired 103 rooms nobody held, 900 left\n"), std::string::npos) << lines[0];
}

// Least recently used first, a finished game before any abandoned room; a join or a session
// counts as a use, and a hold let go makes the room the most recent.
TEST(LobbyRetire, FinishedFirstThenLeastRecentlyUsed) {
  util::LogCapture quiet;
  Lobby lobby = SmallLobby(10);  // low mark 9: one room retires per room made at the mark
  std::map<std::string, std::string> code;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}) code[name] = MustCreate(lobby, name);
  ASSERT_TRUE(lobby.JoinRoom(code["A"], "Ann"));      // A: most recent
  lobby.EnsureSession(code["B"]);                     // then B
  { RoomHold h = lobby.Hold(code["C"], HoldKind::Member); }  // then C
  EndGame(lobby, code["J"]);                          // J is over: first to go
  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    const std::vector<LobbyRoom> before = lobby.ListRooms();
    MustCreate(lobby, "new");
    for (const LobbyRoom& r : before) {
      if (!Present(lobby, r.Code)) order.push_back(r.Name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"J", "D", "E", "F", "G", "H"}));
  for (const char* name : {"A", "B", "C", "I"}) EXPECT_TRUE(Present(lobby, code[name])) << name;
}

// A room a member or a spectator holds never retires, however many rooms are made; once let go
// it is the most recently used of the rooms nobody holds.
TEST(LobbyRetire, HeldRoomsNeverRetire) {
  util::LogCapture quiet;
  Lobby lobby = SmallLobby(10);
  const std::string played = MustCreate(lobby, "Played");
  const std::string watched = MustCreate(lobby, "Watched");
  const std::string both = MustCreate(lobby, "Both");
  RoomHold member = lobby.Hold(played, HoldKind::Member);
  RoomHold spectator = lobby.Hold(watched, HoldKind::Spectator);
  RoomHold a = lobby.Hold(both, HoldKind::Member);
  RoomHold b = lobby.Hold(both, HoldKind::Spectator);
  ASSERT_TRUE(member && spectator && a && b);
  for (int i = 0; i < 200; ++i) MustCreate(lobby);
  for (const std::string& code : {played, watched, both}) EXPECT_TRUE(Present(lobby, code)) << code;
  EXPECT_LE(lobby.RoomCount(), 10u);

  a.reset();  // still watched
  for (int i = 0; i < 50; ++i) MustCreate(lobby);
  EXPECT_TRUE(Present(lobby, both));
  // Moved into another handle, the hold still holds; let go, the room retires in its turn.
  RoomHold moved = std::move(b);
  EXPECT_FALSE(b);
  for (int i = 0; i < 50; ++i) MustCreate(lobby);
  EXPECT_TRUE(Present(lobby, both));
  moved.reset();
  MustCreate(lobby);
  EXPECT_TRUE(Present(lobby, both)) << "the most recent of the rooms nobody holds";
  for (int i = 0; i < 10; ++i) MustCreate(lobby);
  EXPECT_FALSE(Present(lobby, both));
  EXPECT_TRUE(Present(lobby, played));
  EXPECT_TRUE(Present(lobby, watched));
}

// When every room is held, rooms are still made past the mark and nothing retires.
TEST(LobbyRetire, EveryRoomHeldStillMakesRooms) {
  util::LogCapture log;
  Lobby lobby = SmallLobby(5);
  std::vector<RoomHold> holds;
  for (int i = 0; i < 12; ++i) holds.push_back(lobby.Hold(MustCreate(lobby), HoldKind::Member));
  EXPECT_EQ(lobby.RoomCount(), 12u);
  EXPECT_TRUE(RetireLines(log).empty());
  holds.clear();  // all let go: the next rooms made bring the lobby down to its low mark
  MustCreate(lobby);
  EXPECT_EQ(lobby.RoomCount(), 5u);
}

// A retired room's code answers like a code no room has, and can be handed out again.
TEST(LobbyRetire, FreedCodeIsLikeAnUnknownOne) {
  util::LogCapture quiet;
  Lobby lobby = SmallLobby(3);
  const std::string gone = MustCreate(lobby, "Gone");
  lobby.EnsureSession(gone);
  for (int i = 0; i < 3; ++i) MustCreate(lobby);
  ASSERT_FALSE(Present(lobby, gone));
  auto joined = lobby.JoinRoom(gone, "Ann");
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "room " + gone + " not found");
  EXPECT_EQ(lobby.EnsureSession(gone), nullptr);
  EXPECT_FALSE(lobby.Hold(gone, HoldKind::Member));
  for (const LobbyRoom& r : lobby.ListRooms()) EXPECT_NE(r.Code, gone);

  // Drawn again, the code is a new, empty room.
  util::ScriptedRandom script(CodeDraws(gone));
  EXPECT_EQ(MustCreate(lobby, "Again"), gone);
  EXPECT_EQ(lobby.GetRoom(gone)->Name, "Again");
  EXPECT_TRUE(lobby.GetRoom(gone)->Players.empty());
  EXPECT_EQ(lobby.GetRoom(gone)->Session, nullptr);
}

// The seven rooms; then members connect to some of them.
class HeldOrder : public SevenRooms {
 protected:
  void Hold(const char* name, HoldKind kind = HoldKind::Member) { holds.push_back(lobby.Hold(codes[name], kind)); }

  std::vector<RoomHold> holds;  // destroyed before the lobby
};

TEST_F(HeldOrder, RoomsWithAConnectedMemberFirstEachPartInTheUsualOrder) {
  ASSERT_EQ(Names(lobby.ListRooms()), (std::vector<std::string>{"G", "D", "A", "B", "F", "E", "C"}));
  Hold("A");
  Hold("C");
  Hold("B");
  Hold("B");
  Hold("F", HoldKind::Spectator);  // a spectator is not a member: F keeps its place
  EXPECT_EQ(Names(lobby.ListRooms()), (std::vector<std::string>{"A", "B", "C", "G", "D", "F", "E"}));
  // Every page is a slice of that order.
  const std::vector<std::string> all = Names(lobby.ListRooms());
  for (size_t first = 0; first <= 8; ++first) {
    for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, SIZE_MAX}) {
      const RoomPage page = lobby.ListRoomsPage(first, count);
      EXPECT_EQ(page.Total, 7u);
      const size_t from = std::min(first, all.size());
      const size_t to = count > all.size() - from ? all.size() : from + count;
      EXPECT_EQ(Names(page.Rows), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                           all.begin() + static_cast<std::ptrdiff_t>(to)))
          << "first " << first << " count " << count;
    }
  }
  holds.pop_back();  // F's spectator leaves: nothing moves
  holds.pop_back();  // one of B's two members leaves: B is still connected
  EXPECT_EQ(Names(lobby.ListRooms()), all);
  holds.pop_back();  // B's last member leaves: B goes back among the rest
  EXPECT_EQ(Names(lobby.ListRooms()), (std::vector<std::string>{"A", "C", "G", "D", "B", "F", "E"}));
}

// The live games are the ones a member is connected to, newest first.
TEST_F(HeldOrder, LiveGamesAreTheGamesAMemberHolds) {
  lobby.EnsureSession(codes["A"]);
  lobby.EnsureSession(codes["G"]);
  lobby.EnsureSession(codes["D"]);
  EXPECT_TRUE(lobby.ListLiveGames().empty());
  Hold("A");
  Hold("D");
  Hold("C");                       // over: not live
  Hold("G", HoldKind::Spectator);  // watched only
  Hold("B");                       // no game yet
  EXPECT_EQ(Names(lobby.ListLiveGames()), (std::vector<std::string>{"D", "A"}));
  EndGame(lobby, codes["D"]);
  EXPECT_EQ(Names(lobby.ListLiveGames()), (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace umbervault::game
