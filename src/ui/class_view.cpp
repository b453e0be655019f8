/*
 * Moves a class cursor on key presses and, on Enter, turns the option under it into a hero in the
 * room's game; the drawing function shows the same cursor. Both index classOptions, so the marked
 * row and the class picked agree. Enter works in a fixed order: get the session, add the hero,
 * start the game, then read the state that the game screen starts from.
 */
#include "ui/class_view.h"

#include <algorithm>

#include <fmt/printf.h>

#include "game/lobby.h"
#include "game/session.h"
#include "tui/style.h"
#include "ui/model.h"

namespace umbervault::ui {

tui::Cmd updateClassSelect(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  const int64_t last = static_cast<int64_t>(classOptions.size()) - 1;
  if (isUp(*key)) {
    if (m.classState.cursor > 0) --m.classState.cursor;
    return tui::NoCmd();
  }
  if (isDown(*key)) {
    if (m.classState.cursor < last) ++m.classState.cursor;
    return tui::NoCmd();
  }
  if (!isEnter(*key) || m.lobby == nullptr) return tui::NoCmd();

  // The clamp keeps the index inside classOptions whatever the cursor holds: with four options, 7
  // becomes 3.
  const auto& option = classOptions[static_cast<size_t>(std::clamp<int64_t>(m.classState.cursor, 0, last))];
  auto session = m.lobby->EnsureSession(m.roomCode);
  // Leaves before the model is touched, so a failed join stays on this screen.
  if (!session) return tui::NoCmd();
  m.session = session;
  entity::Player hero = entity::NewPlayer(m.playerName, option.Class);
  hero.Fingerprint = m.fingerprint;
  m.heroID = m.session->AddPlayer(std::move(hero));
  m.session->StartGame();
  m.gameState = m.session->GetState();
  m.screen = ui::screen::screenGame;
  return tui::NoCmd();
}

std::string renderClassSelect(const classSelectState& state, int64_t /*width*/, int64_t /*height*/) {
  const tui::Style chosen = tui::Style().Foreground(46).Bold();
  const tui::Style other = tui::Style().Foreground(255);
  const tui::Style desc = tui::Style().Foreground(240);
  std::string list;
  for (size_t i = 0; i < classOptions.size(); ++i) {
    const bool here = static_cast<int64_t>(i) == state.cursor;
    const auto& option = classOptions[i];
    // Both markers are two columns wide, so a name does not shift when the cursor reaches it.
    list += fmt::sprintf("%s%s\n   %s\n\n", here ? "> " : "  ",
                         (here ? chosen : other).Render(option.name), desc.Render(option.desc));
  }
  return tui::JoinVertical(tui::Left, {
      tui::Style().Foreground(205).Bold().Render("── Choose Your Class ──"),
      "",
      list,
      "[Up/Down] Select  [Enter] Confirm",
  });
}

}  // namespace umbervault::ui
