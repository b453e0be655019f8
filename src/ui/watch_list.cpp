#include "ui/watch_list.h"

#include <fmt/printf.h>

#include <algorithm>

#include "tui/style.h"
#include "tui/text.h"
#include "ui/model.h"
#include "ui/sanitize.h"
#include "ui/watch_model.h"

namespace umbervault::ui {
namespace {

// Header, blank, box top; box bottom, blank, key help.
constexpr int64_t framingRows = 6;

// A game has started once its first floor exists.
bool started(const game::GameState& state) { return state.Floor.Tiles != nullptr || !state.Floor.Rooms.empty(); }

// A name as drawn everywhere (cleaned, cut with "…"), padded to columns display columns.
std::string fitName(std::string_view name, int64_t columns) {
  // Padding is counted in display columns, not bytes, so names with wide or multi-byte characters
  // still line up: a name 10 columns wide gets 14 spaces in a 24-column field. The lower bound of
  // 0 matters because a negative count would become a huge size_t.
  std::string out = CutToColumns(CleanText(name), columns);
  out.append(static_cast<size_t>(std::max<int64_t>(0, columns - tui::LineWidth(out))), ' ');
  return out;
}

std::string roomRow(const WatchRoom& room, bool selected) {
  return fmt::sprintf("%s[%s] %s  B%-2d  %d %-6s  %-9s", selected ? "> " : "  ", CleanText(room.Code),
                      fitName(room.Name, watchNameColumns), room.Floor, room.Heroes,
                      room.Heroes == 1 ? "hero" : "heroes", phaseLabel(room.Phase));
}

}  // namespace

std::string_view phaseLabel(game::GamePhase phase) {
  switch (phase) {
    case game::GamePhase::PhaseExploring: return "exploring";
    case game::GamePhase::PhaseCombat: return "fighting";
    case game::GamePhase::PhaseShop: return "shop";
    case game::GamePhase::PhaseResult: return "over";
  }
  return "";
}

void refreshSpectatorLobby(SpectatorLobbyState& state, const game::Lobby* lobby) {
  const auto count = static_cast<int64_t>(state.rooms.size());
  const std::string selected =
      state.cursor >= 0 && state.cursor < count ? state.rooms[static_cast<size_t>(state.cursor)].Code : "";
  std::vector<WatchRoom> rooms;
  if (lobby != nullptr) {
    // Only games a player is connected to, newest first: the cost follows the games shown.
    for (auto& room : lobby->ListLiveGames()) {
      const game::GameState snapshot = room.Session->GetState();
      if (snapshot.GameOver || !started(snapshot)) continue;
      rooms.push_back(WatchRoom{
          .Code = std::move(room.Code),
          .Name = std::move(room.Name),
          .Floor = snapshot.FloorNum,
          .Heroes = static_cast<int64_t>(snapshot.Players.size()),
          .Phase = snapshot.Phase,
          .Session = std::move(room.Session),
      });
    }
  }
  state.rooms = std::move(rooms);
  ++state.loads;
  const auto kept = std::find_if(state.rooms.begin(), state.rooms.end(),
                                 [&](const WatchRoom& r) { return !selected.empty() && r.Code == selected; });
  if (kept != state.rooms.end()) {
    state.cursor = kept - state.rooms.begin();
  } else {
    state.cursor = std::clamp<int64_t>(state.cursor, 0, std::max<int64_t>(0, std::ssize(state.rooms) - 1));
  }
}

// A 24-row terminal leaves 18 rows for the list; a height of 5 would give -1 and is raised to 1.
int64_t visibleRows(int64_t height) { return std::max<int64_t>(1, height - framingRows); }

void keepCursorShown(SpectatorLobbyState& state, int64_t height) {
  const int64_t rows = visibleRows(height);
  const int64_t count = std::ssize(state.rooms);
  state.top = std::clamp<int64_t>(state.top, 0, std::max<int64_t>(0, count - rows));
  if (state.cursor < state.top) state.top = state.cursor;
  if (state.cursor >= state.top + rows) state.top = state.cursor - rows + 1;
  state.top = std::max<int64_t>(0, state.top);
}

tui::Cmd updateSpectatorLobby(SpectatorModel& m, const tui::Msg& msg) {
  if (tui::MsgAs<SpectatorTickMsg>(msg) != nullptr) {
    m.listStale = false;
    refreshSpectatorLobby(m.list, m.lobby);
    keepCursorShown(m.list, m.height);
    return restartRefresh(m, spectatorRefresh);
  }
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  SpectatorLobbyState& s = m.list;
  const int64_t count = std::ssize(s.rooms);
  if (isQuit(*key)) return tui::QuitCmd();
  if (isUp(*key)) {
    if (s.cursor > 0) --s.cursor;
  } else if (isDown(*key)) {
    if (s.cursor < count - 1) ++s.cursor;
  } else if (isEnter(*key)) {
    if (s.cursor >= 0 && s.cursor < count) return startWatching(m, s.rooms[static_cast<size_t>(s.cursor)]);
  }
  keepCursorShown(s, m.height);
  return tui::NoCmd();
}

std::string renderSpectatorLobby(const SpectatorLobbyState& state, int64_t /*width*/, int64_t height) {
  std::string list;
  if (state.rooms.empty()) {
    list = "  No game is running right now.";
  } else {
    const int64_t count = std::ssize(state.rooms);
    const int64_t end = std::min(count, state.top + visibleRows(height));
    for (int64_t i = std::max<int64_t>(0, state.top); i < end; ++i) {
      if (!list.empty()) list += '\n';
      list += roomRow(state.rooms[static_cast<size_t>(i)], i == state.cursor);
    }
  }
  return tui::JoinVertical(tui::Left, {
      tui::Style().Foreground(205).Bold().Render("── Watch a Game ──"),
      "",
      tui::Style().RoundedBorder().Padding(0, 1).Render(list),
      "",
      "[Up/Down] Select  [Enter] Watch  [Q] Quit",
  });
}

}  // namespace umbervault::ui
