// The result screen: victory or defeat, the floor reached and the ten best runs. Runs on the
// connection's loop thread. The rankings come from the store's thread (store_requests.h): until
// they are answered the screen shows a note in place of the list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// Enter: back to the lobby with a freshly loaded room list; q / Ctrl+C: quit.
tui::Cmd updateResult(Model& m, const tui::Msg& msg);

// The result screen; rankings best first, as the store returns them.
std::string renderResult(bool won, int64_t floorReached, const std::vector<store::RunRecord>& rankings);

// The result screen while its rankings are on their way: the note ("Saving your run…" or
// "Reading the rankings…") in dark grey in place of the list.
std::string renderResultWaiting(bool won, int64_t floorReached, std::string_view note);

// The result screen of m as it stands: waiting or answered.
std::string viewResult(const Model& m);

}  // namespace umbervault::ui
