#include "ui/lobby_view.h"

#include <fmt/printf.h>

#include <algorithm>
#include <utility>

#include "game/lobby.h"
#include "tui/style.h"
#include "ui/model.h"
#include "ui/sanitize.h"

namespace umbervault::ui {
namespace {

// Tries to join code; on success records it and moves on to class selection.
bool joinRoom(Model& m, const std::string& code) {
  if (m.lobby == nullptr) return false;
  // Held first, so the room cannot retire between the join and the hold.
  game::RoomHold hold = m.lobby->Hold(code, game::HoldKind::Member);
  if (!hold || !m.lobby->JoinRoom(code, m.playerName).has_value()) return false;
  m.roomCode = code;
  m.roomHold = std::move(hold);
  m.screen = ui::screen::screenClassSelect;
  return true;
}

void closeEntry(lobbyState& s) {
  s.joining = false;
  s.codeInput.clear();
}

tui::Cmd updateCodeEntry(Model& m, const tui::KeyMsg& key) {
  lobbyState& s = m.lobbyState;
  if (isEnter(key) && s.codeInput.size() == codeLength) {
    const std::string code = s.codeInput;
    closeEntry(s);
    joinRoom(m, code);
  } else if (isKey(key, {"esc"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyEsc)) {
    closeEntry(s);
  } else if (key.Code == static_cast<int64_t>(tui::KeyCode::KeyBackspace)) {
    if (!s.codeInput.empty()) s.codeInput.pop_back();
  } else if (key.Runes.size() == 1 && s.codeInput.size() < codeLength) {
    // Printable ASCII only, so the entry never grows beyond four bytes.
    const char c = key.Runes[0];
    if (c >= ' ' && c <= '~') s.codeInput.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return tui::NoCmd();
}

// Lines of the screen beside the list: header, empty line, the box's borders and last line,
// empty line, key help; the code entry adds an empty line and its own.
constexpr int64_t kFixedLines = 7;
constexpr int64_t kEntryLines = 2;

// A room's line after the marker: name (cut), code, members and status.
std::string roomLine(const roomInfo& room) {
  return fmt::sprintf("%s [%s] (%d/4) %s", CleanName(room.Name), CleanText(room.Code), room.Players, room.Status);
}

void fetchPage(Model& m, int64_t rows) {
  lobbyState& s = m.lobbyState;
  const game::RoomPage page = m.lobby->ListRoomsPage(static_cast<size_t>(s.first), static_cast<size_t>(rows));
  s.total = static_cast<int64_t>(page.Total);
  s.pageRows = rows;
  s.rooms.clear();
  s.rooms.reserve(page.Rows.size());
  for (const auto& room : page.Rows) {
    s.rooms.push_back(roomInfo{
        .Code = room.Code,
        .Name = room.Name,
        .Players = static_cast<int64_t>(room.Players.size()),
        .Status = room.Status == game::RoomStatus::RoomPlaying ? "Playing" : "Waiting",
    });
  }
  s.drawn.clear();
  s.drawn.reserve(s.rooms.size());
  for (const auto& room : s.rooms) s.drawn.push_back(roomLine(room));
}

// The window of rows rows that shows cursor, moved as little as possible from first.
int64_t windowStart(int64_t first, int64_t cursor, int64_t rows, int64_t total) {
  if (cursor < first) first = cursor;
  if (cursor >= first + rows) first = cursor - rows + 1;
  first = std::min(first, std::max<int64_t>(total - rows, 0));
  return std::max<int64_t>(first, 0);
}

}  // namespace

int64_t lobbyListRows(const lobbyState& state, int64_t height) {
  return std::max<int64_t>(height - kFixedLines - (state.joining ? kEntryLines : 0), 1);
}

void withRefreshedLobby(Model& m) {
  if (m.lobby == nullptr) return;
  m.roomHold.reset();  // back in the lobby: out of the last room
  lobbyState& s = m.lobbyState;
  s.cursor = 0;
  s.first = 0;
  fetchPage(m, lobbyListRows(s, m.height));
}

void scrollLobby(Model& m) {
  if (m.lobby == nullptr) return;
  lobbyState& s = m.lobbyState;
  const int64_t rows = lobbyListRows(s, m.height);
  s.cursor = std::clamp<int64_t>(s.cursor, 0, std::max<int64_t>(s.total - 1, 0));
  const int64_t first = windowStart(s.first, s.cursor, rows, s.total);
  // A window that grew past the rows fetched needs them, unless the lobby had no more.
  const bool short_ = rows > s.pageRows && s.first + static_cast<int64_t>(s.rooms.size()) < s.total;
  if (first == s.first && !short_) return;
  s.first = first;
  fetchPage(m, rows);
}

namespace {

tui::Cmd lobbyKey(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  lobbyState& s = m.lobbyState;
  if (s.joining) return updateCodeEntry(m, *key);

  const int64_t count = std::max(s.total, s.first + static_cast<int64_t>(s.rooms.size()));
  if (isKey(*key, {"c"})) {
    // A refused creation (a full code space, too many rooms from this client) leaves the
    // player in the lobby, like a failed join.
    if (m.lobby != nullptr) {
      const game::RoomSource source{.address = m.sourceAddress, .fingerprint = m.fingerprint};
      auto code = m.lobby->CreateRoom(m.playerName + "'s Room", source);
      // Empty only if the new room retired at once (a lobby past its mark with every other
      // room held).
      game::RoomHold hold = code ? m.lobby->Hold(*code, game::HoldKind::Member) : game::RoomHold();
      if (hold) {
        (void)m.lobby->JoinRoom(*code, m.playerName);
        m.roomCode = *code;
        m.roomHold = std::move(hold);
        m.screen = ui::screen::screenClassSelect;
      }
    }
  } else if (isKey(*key, {"j"})) {
    s.joining = true;
    s.codeInput.clear();
  } else if (isUp(*key)) {
    if (s.cursor > 0) --s.cursor;
  } else if (isDown(*key)) {
    if (s.cursor < count - 1) ++s.cursor;
  } else if (isEnter(*key)) {
    // The row drawn under the cursor.
    const int64_t row = s.cursor - s.first;
    if (row >= 0 && row < static_cast<int64_t>(s.rooms.size())) joinRoom(m, s.rooms[static_cast<size_t>(row)].Code);
  } else if (isKey(*key, {"q"})) {
    m.screen = ui::screen::screenTitle;
  }
  return tui::NoCmd();
}

}  // namespace

tui::Cmd updateLobby(Model& m, const tui::Msg& msg) {
  tui::Cmd cmd = lobbyKey(m, msg);
  if (m.screen == ui::screen::screenLobby) scrollLobby(m);
  return cmd;
}

std::string renderLobby(const lobbyState& state, int64_t /*width*/, int64_t height) {
  std::string list;
  if (state.rooms.empty()) {
    list = "  No rooms available. Create one!";
  } else {
    const auto fetched = static_cast<int64_t>(state.rooms.size());
    const int64_t total = std::max(state.total, state.first + fetched);
    const int64_t rows = std::min(lobbyListRows(state, height), fetched);
    // The fetched rows that fit, around the cursor.
    const int64_t from = windowStart(state.first, state.cursor, rows, state.first + fetched);
    const bool drawn = state.drawn.size() == state.rooms.size();
    for (int64_t i = from; i < from + rows; ++i) {
      const auto at = static_cast<size_t>(i - state.first);
      list += i == state.cursor ? "> " : "  ";
      list += drawn ? state.drawn[at] : roomLine(state.rooms[at]);
      list += '\n';
    }
    if (rows < total) list += fmt::sprintf("  Rooms %d-%d of %d", from + 1, from + rows, total);
  }
  if (state.joining) {
    const size_t typed = std::min(state.codeInput.size(), codeLength);
    list += fmt::sprintf("\n  Enter room code: [%s%s]  (Esc to cancel)\n", CleanText(state.codeInput),
                         std::string(codeLength - typed, '_'));
  }
  return tui::JoinVertical(tui::Left, {
      tui::Style().Foreground(205).Bold().Render("── Lobby ──"),
      "",
      tui::Style().RoundedBorder().Padding(0, 1).Render(list),
      "",
      "[C] Create Room  [J] Join by Code  [Up/Down] Select  [Enter] Join  [Q] Back",
  });
}

}  // namespace umbervault::ui
