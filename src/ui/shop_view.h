// The shop screen: the offer of the shop room, bought with "1" to "3", left with "q".
// Runs on the connection's loop thread; purchases go through the game session's own lock.
#pragma once

#include <cstdint>
#include <string>

#include "game/session.h"
#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// "1".."3": buy that item for this connection's hero and refresh the snapshot; "q": leave the
// shop for the whole party and go back to the game screen. Needs a session; never a command.
tui::Cmd updateShop(Model& m, const tui::Msg& msg);

// The shop screen from the snapshot's ShopItems; the size is not used.
std::string renderShop(const game::GameState& state, int64_t width, int64_t height);

}  // namespace umbervault::ui
