#include "ui/result_view.h"

#include <fmt/printf.h>

#include "tui/style.h"
#include "ui/lobby_view.h"
#include "ui/model.h"
#include "ui/sanitize.h"
#include "ui/store_requests.h"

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
  refreshResultRankings(m);  // the next frame lists the runs as they are now
  return tui::NoCmd();
}

namespace {

// The eight blocks of the result screen around the ranking block, which arrives drawn.
std::string resultScreen(bool won, int64_t floorReached, const std::string& rankingBlock) {
  const tui::Style centred = tui::Style().Center();
  return tui::JoinVertical(tui::Center, {
      centred.Foreground(205).Bold().Render(won ? "VICTORY! You escaped the Umbervault!" : "GAME OVER"),
      "",
      centred.Render(fmt::sprintf("Floor Reached: B%d", floorReached)),
      "",
      centred.Bold().Render("── Rankings ──"),
      rankingBlock,
      "",
      centred.Render("[Enter] Return to Lobby  [Q] Quit"),
  });
}

}  // namespace

std::string renderResult(bool won, int64_t floorReached, const std::vector<store::RunRecord>& rankings) {
  std::string list;
  int64_t n = 0;
  for (const auto& run : rankings) {
    list += fmt::sprintf("  %d. %s — B%d (Score: %d)\n", ++n, CleanName(run.Player), run.Floor, run.Score);
  }
  return resultScreen(won, floorReached, tui::Style().Center().Render(list));
}

std::string renderResultWaiting(bool won, int64_t floorReached, std::string_view note) {
  return resultScreen(won, floorReached, tui::Style().Center().Foreground(240).Render(note));
}

std::string viewResult(const Model& m) {
  const bool won = m.gameState.Victory;
  const int64_t floor = m.gameState.FloorNum;
  switch (m.resultWaiting) {
    case ResultWait::resultWaitSaving: return renderResultWaiting(won, floor, "Saving your run…");
    case ResultWait::resultWaitReading: return renderResultWaiting(won, floor, "Reading the rankings…");
    case ResultWait::resultWaitNone: break;
  }
  return renderResult(won, floor, m.rankings);
}

}  // namespace umbervault::ui
