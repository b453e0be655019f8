#include "ui/watch_view.h"

#include <algorithm>
#include <variant>

#include "tui/style.h"
#include "tui/text.h"
#include "ui/model.h"
#include "ui/result_view.h"
#include "ui/sanitize.h"
#include "ui/watch_model.h"

namespace umbervault::ui {
namespace {

// Ticks of older chains never get here (SpectatorModel::Update drops them).
bool isTick(const tui::Msg& msg) { return tui::MsgAs<SpectatorTickMsg>(msg) != nullptr; }

bool isCtrlC(const tui::KeyMsg& key) {
  return isKey(key, {"ctrl+c"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyCtrlC);
}

std::chrono::milliseconds rankingsRefresh(SpectatorModel& m) {
  // Emptied before the read, so a null store or a failed query leaves no rankings rather than old
  // ones.
  m.rankings.clear();
  if (m.store != nullptr) {
    if (auto top = m.store->TopRuns(10); top.has_value()) m.rankings = std::move(*top);
  }
  return spectatorRefresh;
}

// block in rows - 1 lines (its first ones, as a terminal keeps a frame's top rows), padded with
// empty lines down to them, then status.
std::string withStatusLine(std::string_view block, int64_t rows, const std::string& status) {
  std::vector<std::string_view> lines;
  tui::ForEachLine(block, [&](std::string_view line) { lines.push_back(line); });
  const auto room = static_cast<size_t>(std::max<int64_t>(0, rows - 1));
  const size_t last = std::min(lines.size(), room);
  std::string out;
  out.reserve(block.size() + status.size() + room);
  for (size_t i = 0; i < last; ++i) {
    out.append(lines[i]);
    out += '\n';
  }
  // last never exceeds room, so the unsigned difference cannot wrap. With rows 24, a block of 10
  // lines gets 13 line ends here and one of 30 lines is cut to 23; either way the status lands on
  // row 24.
  out.append(room - last, '\n');
  out += status;
  return out;
}

}  // namespace

std::chrono::milliseconds refreshWatched(SpectatorModel& m) {
  if (m.watched.Session) m.gameState = m.watched.Session->GetState();
  if (m.gameState.GameOver) {
    m.screen = SpectatorScreen::spectatorResult;
    return rankingsRefresh(m);
  }
  return m.gameState.Phase == game::GamePhase::PhaseCombat ? watchFightRefresh : spectatorRefresh;
}

tui::Cmd updateWatch(SpectatorModel& m, const tui::Msg& msg) {
  if (isTick(msg)) {
    // The snapshot comes first because the delay depends on the phase it shows.
    const auto next = refreshWatched(m);
    return restartRefresh(m, next);
  }
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  if (isCtrlC(*key)) return tui::QuitCmd();
  if (isKey(*key, {"q"})) return backToList(m);
  return tui::NoCmd();
}

tui::Cmd updateWatchResult(SpectatorModel& m, const tui::Msg& msg) {
  if (isTick(msg)) return restartRefresh(m, rankingsRefresh(m));
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  // Tested before the catch-all below, which would otherwise take Ctrl+C as a key back to the
  // list.
  if (isCtrlC(*key)) return tui::QuitCmd();
  return backToList(m);
}

std::string watchStatus(const std::string& code) {
  return tui::Style().Foreground(240).Render("Watching " + CleanText(code) + " — [q] back to the list");
}

std::string renderWatch(const game::GameState& state, const std::string& code, int64_t width, int64_t height,
                        GameViewCache& cache) {
  const std::string game = renderGame(state, width, height - 1, spectatorTarget, cache);
  return withStatusLine(game, height, watchStatus(code));
}

std::string renderWatchResult(const game::GameState& state, const std::string& code,
                              const std::vector<store::RunRecord>& rankings, int64_t height) {
  const std::string status = tui::Style().Foreground(240).Render(
      "Watching " + CleanText(code) + " — the game is over, any key back to the list");
  return withStatusLine(renderResult(state.Victory, state.FloorNum, rankings), height, status);
}

}  // namespace umbervault::ui
