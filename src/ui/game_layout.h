// Which lines of the game screen a terminal of a given height shows. The screen is three
// blocks: the map (header, floor rows, its closing empty line), the panel (a box around its
// lines) and the log (its lines and a closing line). When they do not all fit, lines give way
// in this order until they do:
//   1. spacing: the closing lines of map and log (or the empty line of a missing one);
//   2. floor rows: blank (fogged) rows first, then the others; in each group the rows
//      farthest from the party's room first;
//   3. the panel's empty lines, the last first;
//   4. the skill lines, the last first;
//   5. log lines, oldest first, down to the newest one.
// The map header, the panel's border, hero, monster, action help, timer, nearby rooms and
// prompt lines never give way; a frame that is still too tall is cut by the renderer, which
// keeps its top rows. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/game_panel.h"

namespace umbervault::ui {

struct GameShape {
  bool hasMap = false;            // a header and floor rows (otherwise one empty line)
  std::vector<bool> mapBlank;     // per floor row: nothing drawn in it
  int64_t partyTop = 0;           // floor rows of the party's room, inclusive
  int64_t partyBottom = 0;
  bool mapClosing = false;        // the floor rows end with an empty line
  std::vector<PanelKind> panel;   // the panel's lines
  size_t logLines = 0;            // 0: the log is one empty line
};

struct GameLayout {
  std::vector<bool> mapRows;   // per floor row: shown
  bool mapClosing = true;      // the map's closing line (or a missing map's empty line)
  std::vector<bool> panel;     // per panel line: shown
  size_t logFirst = 0;         // first log line shown
  bool logClosing = true;      // the log's closing line (or an empty log's line)
  int64_t lines = 0;           // lines of the frame as laid out
  friend bool operator==(const GameLayout&, const GameLayout&) = default;
};

// Lines of the whole frame when everything is shown.
int64_t fullHeight(const GameShape& shape);

// The layout for a terminal of height rows: everything when the frame fits.
GameLayout fitGame(const GameShape& shape, int64_t height);

}  // namespace umbervault::ui
