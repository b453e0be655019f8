// The title screen: the UMBERVAULT banner and the keys to start or quit. Entering resolves
// the player's name from the profile store. Runs on the connection's loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// The banner: UMBERVAULT in six rows of full blocks shaded with double-line box characters,
// between an empty first and last line.
inline constexpr std::string_view titleArt =
    "\n"
    "██╗ ██╗███╗  ███╗██████╗ ██████╗██████╗ ██╗  ██╗ █████╗ ██╗ ██╗██╗    ███████╗\n"
    "██║ ██║████╗████║██╔══██╗██╔═══╝██╔══██╗██║  ██║██╔══██╗██║ ██║██║    ╚═██╔══╝\n"
    "██║ ██║██╔███╔██║██████╔╝█████╗ ██████╔╝██║  ██║███████║██║ ██║██║      ██║   \n"
    "██║ ██║██║╚█╔╝██║██╔══██╗██╔══╝ ██╔══██╗╚██╗██╔╝██╔══██║██║ ██║██║      ██║   \n"
    "╚████╔╝██║ ╚╝ ██║██████╔╝██████╗██║  ██║ ╚███╔╝ ██║  ██║╚████╔╝██████╗  ██║   \n"
    " ╚═══╝ ╚═╝    ╚═╝╚═════╝ ╚═════╝╚═╝  ╚═╝  ╚══╝  ╚═╝  ╚═╝ ╚═══╝ ╚═════╝  ╚═╝   \n"
    ;

// The name given to every player without a stored profile.
inline constexpr std::string_view defaultPlayerName = "Adventurer";

// Enter: resolves playerName (stored profile, else "Adventurer", saved for a fingerprint) and
// moves to the lobby; q / Ctrl+C: quit. Everything else changes nothing.
tui::Cmd updateTitle(Model& m, const tui::Msg& msg);

// The title screen; the size is not used (the block is drawn from the top-left corner).
std::string renderTitle(int64_t width, int64_t height);

}  // namespace umbervault::ui
