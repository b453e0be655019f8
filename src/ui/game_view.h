// The game screen: the map of the current floor, the status panel (party, monsters, actions,
// timer, skills or the way on) and the combat log, all drawn from the model's snapshot; and its
// input: moving between rooms, targeting, submitting actions and polling the game during a
// fight. Runs on the connection's loop thread; the game is reached only through the session's
// operations (snapshots from GetState, never the live state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dungeon/generator.h"
#include "game/session.h"
#include "tui/program.h"
#include "tui/style.h"

namespace umbervault::ui {

struct Model;

// Refreshes the snapshot on every message; shows the result screen (saving the run) once the
// game is over and the shop screen in a shop; digits move the party while exploring; Tab and
// "1".."5" target and act in a fight. Keeps one poll (pollOnce) running while the fight lasts.
tui::Cmd updateGame(Model& m, const tui::Msg& msg);

// What one connection's game screen keeps between frames: the last map with its line widths,
// so an unchanged map is not measured again. Used on the connection's loop thread only.
struct gameViewCache {
  tui::MeasuredBlock map;
};

// The whole screen: map, panel and log, joined at the left. The size is not used.
std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor);
// The same text, reusing and updating cache.
std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor,
                       gameViewCache& cache);

// "── Umbervault B<n> ──" over the fogged map; empty without a floor (no rooms, no tiles).
std::string renderMap(const dungeon::Floor& floor);

// The boxed status panel.
std::string renderHUD(const game::GameState& state, int64_t targetCursor);

// The log lines, each as "  > line", in pale yellow; empty without lines.
std::string renderCombatLog(const std::vector<std::string>& lines);

// width cells: current*width/max green blocks, the rest red shades; empty when max is 0.
std::string renderHPBar(int64_t current, int64_t max, int64_t width);

}  // namespace umbervault::ui
