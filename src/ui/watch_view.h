// Watching one game: its screen as the players see it, drawn from a GetState snapshot taken on
// the spectator's own refresh (200 ms in a fight, a second otherwise) with a status line of its
// own at the bottom, then the game's result with the rankings. Runs on the connection's loop
// thread; the game's lock is held only inside GetState, never while drawing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "game/session.h"
#include "store/db.h"
#include "tui/program.h"
#include "ui/game_view.h"

namespace umbervault::ui {

struct SpectatorModel;

// How often a watched game is refreshed while it fights (the players' poll rate).
inline constexpr std::chrono::milliseconds watchFightRefresh{200};

// Takes a new snapshot of the watched game; moves to the result screen (reading the rankings)
// when the game is over. Returns the delay until the next refresh.
std::chrono::milliseconds refreshWatched(SpectatorModel& m);

// The watch screen: a refresh tick takes a snapshot; q back to the list, Ctrl+C quits; every
// other key does nothing.
tui::Cmd updateWatch(SpectatorModel& m, const tui::Msg& msg);

// The result screen: a refresh tick rereads the rankings; Ctrl+C quits; any other key goes back
// to the list.
tui::Cmd updateWatchResult(SpectatorModel& m, const tui::Msg& msg);

// "Watching <code> — [q] back to the list".
std::string watchStatus(const std::string& code);

// The game's screen fitted to height - 1 rows, padded down to them, then the status line.
std::string renderWatch(const game::GameState& state, const std::string& code, int64_t width, int64_t height,
                        GameViewCache& cache);

// The result screen of the watched game, its last row a status line.
std::string renderWatchResult(const game::GameState& state, const std::string& code,
                              const std::vector<store::RunRecord>& rankings, int64_t height);

}  // namespace umbervault::ui
