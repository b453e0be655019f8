// The game screen's status panel as a list of lines, each with its kind: one line per hero,
// then the fight (monsters, action help, timer, skills) or the way on (nearby rooms, prompt),
// so that a small terminal can leave some of them out and a frame can redraw the timer alone.
// Pure functions over a snapshot, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entity/player.h"
#include "game/session.h"
#include "ui/sanitize.h"

namespace umbervault::ui {

enum class PanelKind : int64_t { Hero, Blank, Monster, Actions, Timer, Skill, Nearby, Prompt };

struct PanelLine {
  PanelKind kind;
  std::string text;   // styled, without the line break
  int64_t width = 0;  // display columns of text
};

// How the lines are drawn: the default is the full panel; a narrow terminal shortens the HP
// bars and names, and wraps the nearby rooms to maxColumns (0: no limit).
struct PanelOptions {
  int64_t barWidth = 20;
  int64_t nameColumns = maxNameColumns;
  int64_t maxColumns = 0;
  friend bool operator==(const PanelOptions&, const PanelOptions&) = default;
};

// The panel's lines for the snapshot; the timer counts from now. Joined with "\n" they are
// the text that renderHUD draws in its box.
std::vector<PanelLine> panelLines(const game::GameState& state, int64_t targetCursor, game::Clock::time_point now,
                                  const PanelOptions& options = {});

// One hero's line: name, class, HP bar, HP, [DEAD], gold and, when carried, items and relics.
std::string heroLine(const entity::Player& p, const PanelOptions& options);

// "  Timer: %.1fs" for the time left (never below 0), in yellow bold.
std::string timerLine(game::Clock::duration left);

// The panel's box around lines (already joined with "\n").
std::string boxPanel(std::string_view text);

// The same box around lines of known widths, appended to out: the border, one column of
// padding each side, every line padded to the widest. Returns the box's width.
int64_t appendBox(std::string& out, const std::vector<const PanelLine*>& lines);

}  // namespace umbervault::ui
