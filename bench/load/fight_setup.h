// Brings a fresh session from the title into a solo fight of its own with two monsters or
// more (Tab then moves the target: a redraw on every press), and opens many such players.
#pragma once

#include <memory>
#include <vector>

#include "client.h"

namespace uvload {

enum class Setup { SetupFight, SetupRetry, SetupFailed };

// Title, lobby, [C] create, confirm the first class, then rooms of the floor until a fight.
Setup enterFight(Session& x);

// Opens players in fights, parallel at a time; a player whose first rooms hold no fight of
// two monsters tries again in a new room (the old room stays behind). Prints what it took.
std::vector<std::unique_ptr<Session>> openFighters(int port, int players, int parallel);

// Opens sessions on the title screen (lobby: then in the lobby's code entry), parallel at a
// time; entryMs gets each session's Enter-to-lobby time when lobby is set.
std::vector<std::unique_ptr<Session>> openWaiting(int port, int sessions, bool lobby, int parallel,
                                                  std::vector<double>* entryMs = nullptr);

}  // namespace uvload
