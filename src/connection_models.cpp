#include "connection_models.h"

#include <memory>

#include "game/room_quota.h"
#include "ui/model.h"
#include "ui/watch_model.h"

namespace umbervault {

server::ModelFactory ConnectionModels(game::Lobby& lobby, store::DB& db) {
  return [&lobby, &db](const server::ClientInfo& client) -> std::unique_ptr<tui::Model> {
    // The user name "watch" is a spectator's entrance; every other name plays.
    if (ui::IsSpectatorName(client.User)) return ui::NewSpectatorModel(client.Width, client.Height, &lobby, &db);
    auto model = ui::NewModel(client.Width, client.Height, client.Fingerprint, &lobby, &db);
    model->sourceAddress = game::AddressOf(client.Peer);
    return model;
  };
}

}  // namespace umbervault
