#include "ui/lobby_view.h"

#include <fmt/printf.h>

#include "game/lobby.h"
#include "tui/style.h"
#include "ui/model.h"
#include "ui/sanitize.h"

namespace umbervault::ui {
namespace {

// Tries to join code; on success records it and moves on to class selection.
bool joinRoom(Model& m, const std::string& code) {
  if (m.lobby == nullptr || !m.lobby->JoinRoom(code, m.playerName).has_value()) return false;
  m.roomCode = code;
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

}  // namespace

void withRefreshedLobby(Model& m) {
  if (m.lobby == nullptr) return;
  lobbyState& s = m.lobbyState;
  s.rooms.clear();
  for (const auto& room : m.lobby->ListRooms()) {
    s.rooms.push_back(roomInfo{
        .Code = room.Code,
        .Name = room.Name,
        .Players = static_cast<int64_t>(room.Players.size()),
        .Status = room.Status == game::RoomStatus::RoomPlaying ? "Playing" : "Waiting",
    });
  }
  s.cursor = 0;
}

tui::Cmd updateLobby(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  lobbyState& s = m.lobbyState;
  if (s.joining) return updateCodeEntry(m, *key);

  const int64_t count = static_cast<int64_t>(s.rooms.size());
  if (isKey(*key, {"c"})) {
    // A full code space leaves the player in the lobby, like a failed join.
    if (m.lobby != nullptr) {
      if (auto code = m.lobby->CreateRoom(m.playerName + "'s Room"); code.has_value()) {
        (void)m.lobby->JoinRoom(*code, m.playerName);
        m.roomCode = *code;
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
    if (s.cursor >= 0 && s.cursor < count) joinRoom(m, s.rooms[static_cast<size_t>(s.cursor)].Code);
  } else if (isKey(*key, {"q"})) {
    m.screen = ui::screen::screenTitle;
  }
  return tui::NoCmd();
}

std::string renderLobby(const lobbyState& state, int64_t /*width*/, int64_t /*height*/) {
  std::string list;
  if (state.rooms.empty()) {
    list = "  No rooms available. Create one!";
  } else {
    for (size_t i = 0; i < state.rooms.size(); ++i) {
      const roomInfo& room = state.rooms[i];
      list += fmt::sprintf("%s%s [%s] (%d/4) %s\n", static_cast<int64_t>(i) == state.cursor ? "> " : "  ",
                           CleanName(room.Name), CleanText(room.Code), room.Players, room.Status);
    }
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
