#include "connection_models.h"

#include <memory>

#include "ui/model.h"
#include "ui/watch_model.h"

namespace umbervault {

server::ModelFactory ConnectionModels(game::Lobby& lobby, store::DB& db) {
  return [&lobby, &db](const server::ClientInfo& client) -> std::unique_ptr<tui::Model> {
    if (client.User == "watch") return ui::NewSpectatorModel(client.Width, client.Height, &lobby, &db);
    return ui::NewModel(client.Width, client.Height, client.Fingerprint, &lobby, &db);
  };
}

}  // namespace umbervault
