// The result screen: victory or defeat, the floor reached and the ten best runs. Runs on the
// connection's loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/db.h"
#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// Enter: back to the lobby with a freshly loaded room list; q / Ctrl+C: quit.
tui::Cmd updateResult(Model& m, const tui::Msg& msg);

// The result screen; rankings best first, as the store returns them.
std::string renderResult(bool won, int64_t floorReached, const std::vector<store::RunRecord>& rankings);

}  // namespace umbervault::ui
