// Which screen a connection gets, composed by the process entry from the shared lobby and store:
// the user name "watch" is a spectator's entrance, every other name plays. The lobby and the
// store must outlive every connection that the factory builds a model for.
#pragma once

#include "game/lobby.h"
#include "server/connection.h"
#include "store/db.h"

namespace umbervault {

server::ModelFactory ConnectionModels(game::Lobby& lobby, store::DB& db);

}  // namespace umbervault
