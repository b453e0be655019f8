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
#include "ui/game_layout.h"
#include "ui/game_panel.h"

namespace umbervault::ui {

struct Model;

// Refreshes the snapshot on every message; shows the result screen (saving the run) once the
// game is over and the shop screen in a shop; digits move the party while exploring; Tab and
// "1".."5" target and act in a fight. Keeps one poll (pollOnce) running while the fight lasts.
tui::Cmd updateGame(Model& m, const tui::Msg& msg);

// What one connection's game screen keeps between frames, so that a frame redraws only what
// changed: the map block as last laid out and which floor rows are blank (kept while the floor,
// its rooms and the party's room are the same), the panel's lines (kept while the heroes,
// monsters, phase and target are the same), the log's cleaned lines, and the last frame with
// the place of its timer line, which a frame that only moves the timer rewrites alone. Used on
// the connection's loop thread only.
struct GameViewCache {
  struct HeroKey {
    std::string name;
    entity::Class cls{};
    int64_t hp = 0, maxHP = 0, gold = 0;
    bool dead = false;
    size_t items = 0, relics = 0;
  };
  struct MonsterKey {
    std::string name;
    int64_t hp = 0, maxHP = 0;
    bool taunted = false;
  };

  // The map.
  bool mapValid = false;
  const void* tiles = nullptr;
  int64_t floorNumber = 0;
  int64_t currentRoom = 0;
  std::vector<dungeon::Room> rooms;
  bool hasMap = false;
  std::vector<bool> mapBlank;  // per floor row: nothing drawn in it
  bool mapClosing = false;
  // The map block as last shown (rows and closing line of that layout).
  bool mapBlockValid = false;
  std::vector<bool> mapBlockRows;
  bool mapBlockClosing = false;
  tui::MeasuredBlock mapBlock;

  // The panel (its timer line is redrawn every frame).
  bool panelValid = false;
  game::GamePhase phase{};
  int64_t targetCursor = 0;
  bool timerShown = false;
  int64_t panelWidth = 0;  // terminal width the lines were fitted to
  std::vector<HeroKey> heroes;
  std::vector<MonsterKey> monsters;
  std::vector<PanelLine> panel;
  std::vector<size_t> monsterLine;  // per monster: its line in panel, or npos (not drawn)

  // The log.
  bool logValid = false;
  int64_t logWidth = 0;
  std::vector<std::string> logRaw;
  std::vector<std::string> longNames;  // heroes' names wider than a name may be drawn
  std::vector<std::string> log;        // as drawn, without "  > "

  // The frame.
  bool frameValid = false;
  int64_t width = 0, height = 0;
  std::string frame;
  std::string timerText;            // the timer as the frame shows it
  size_t timerAt = 0, timerEnd = 0;  // its line's bytes in frame (timerEnd == timerAt: none)
  std::vector<size_t> markerAt;     // per monster: where its target marker is in frame, or npos
  int64_t boxInner = 0;             // columns inside the panel's border
  int64_t innerWithoutTimer = 0;    // the same without the timer line
  int64_t frameWidth = 0;           // the frame's widest line
};

// The whole screen for a terminal of width x height: map, panel and log, joined at the left.
// A frame that fits is the three blocks in full; otherwise the map is cropped around the
// party's room and then spacing, skill lines and old log lines give way (ui/game_layout.h),
// and a panel wider than the terminal gets shorter HP bars and names. The timer counts from
// now. The second form reuses and updates cache; drawGame returns the frame cache keeps
// (valid until cache is next used), where a moved target or timer is changed in place.
std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor);
std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor,
                       GameViewCache& cache, game::Clock::time_point now = game::Clock::now());
const std::string& drawGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor,
                            GameViewCache& cache, game::Clock::time_point now = game::Clock::now());

// "── Umbervault B<n> ──" over the fogged map; empty without a floor (no rooms, no tiles).
std::string renderMap(const dungeon::Floor& floor);

// The boxed status panel, in full; the timer counts from now (the first form: from the clock).
std::string renderHUD(const game::GameState& state, int64_t targetCursor);
std::string renderHUD(const game::GameState& state, int64_t targetCursor, game::Clock::time_point now);

// The log lines, each as "  > line", in pale yellow; empty without lines.
std::string renderCombatLog(const std::vector<std::string>& lines);

// width cells: current*width/max green blocks, the rest red shades; empty when max is 0.
std::string renderHPBar(int64_t current, int64_t max, int64_t width);

}  // namespace umbervault::ui
