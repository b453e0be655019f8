/*
 * Handles the keys of the screen shown after a game and lays out its centred text, with the
 * rankings passed in by the caller.
 */
#include "ui/result_view.h"

#include <fmt/printf.h>

#include "tui/style.h"
#include "ui/lobby_view.h"
#include "ui/model.h"
#include "ui/sanitize.h"

namespace umbervault::ui {

tui::Cmd updateResult(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  if (isEnter(*key)) {
    m.screen = ui::screen::screenLobby;
    withRefreshedLobby(m);
    return tui::NoCmd();
  }
  if (isQuit(*key)) return tui::QuitCmd();
  return tui::NoCmd();
}

std::string renderResult(bool won, int64_t floorReached, const std::vector<store::RunRecord>& rankings) {
  const tui::Style centred = tui::Style().Center();
  std::string list;
  int64_t n = 0;
  for (const auto& run : rankings) {
    // Ranks come from the order of the list, starting at 1, as in "  1. Adventurer — B7 (Score:
    // 420)". CleanName keeps a stored name from carrying control characters to the terminal or
    // stretching the row.
    list += fmt::sprintf("  %d. %s — B%d (Score: %d)\n", ++n, CleanName(run.Player), run.Floor, run.Score);
  }
  return tui::JoinVertical(tui::Center, {
      centred.Foreground(205).Bold().Render(won ? "VICTORY! You escaped the Umbervault!" : "GAME OVER"),
      "",
      centred.Render(fmt::sprintf("Floor Reached: B%d", floorReached)),
      "",
      centred.Bold().Render("── Rankings ──"),
      centred.Render(list),
      "",
      centred.Render("[Enter] Return to Lobby  [Q] Quit"),
  });
}

}  // namespace umbervault::ui
