#include "ui/watch_model.h"

#include <fmt/printf.h>

#include <variant>

#include "ui/model.h"
#include "ui/watch_view.h"

namespace umbervault::ui {
namespace {

int64_t orDefault(int64_t value, int64_t fallback) { return value == 0 ? fallback : value; }

}  // namespace

std::unique_ptr<SpectatorModel> NewSpectatorModel(int64_t width, int64_t height, game::Lobby* lobby,
                                                  store::DB* store) {
  auto m = std::make_unique<SpectatorModel>();
  m->width = orDefault(width, minWidth);
  m->height = orDefault(height, minHeight);
  m->lobby = lobby;
  m->store = store;
  // Loaded here so that the first frame already lists the games, before any tick; the height must
  // be set by then for the scrolling.
  refreshSpectatorLobby(m->list, lobby);
  keepCursorShown(m->list, m->height);
  return m;
}

tui::Cmd restartRefresh(SpectatorModel& m, std::chrono::milliseconds delay) {
  const uint64_t generation = ++m.tickGeneration;
  return tui::Tick(delay, [generation] { return tui::MakeMsg(SpectatorTickMsg{generation}); });
}

tui::Cmd startWatching(SpectatorModel& m, const WatchRoom& room) {
  m.watched = room;
  if (m.lobby != nullptr) m.watchHold = m.lobby->Hold(room.Code, game::HoldKind::Spectator);
  m.gameState = {};
  m.gameView = {};
  m.screen = SpectatorScreen::spectatorWatch;
  return restartRefresh(m, refreshWatched(m));
}

tui::Cmd backToList(SpectatorModel& m) {
  m.screen = SpectatorScreen::spectatorLobby;
  m.watched = {};
  m.watchHold.reset();
  m.gameState = {};
  m.gameView = {};
  m.rankings.clear();
  m.rankings.shrink_to_fit();
  m.listStale = true;
  return restartRefresh(m, spectatorRefresh);
}

bool IsSpectatorName(std::string_view user) { return user == std::string_view("watch"); }

tui::Cmd SpectatorModel::Init() { return restartRefresh(*this, spectatorRefresh); }

tui::Cmd SpectatorModel::Update(const tui::Msg& msg) {
  if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
    width = orDefault(size->Width, minWidth);
    height = orDefault(size->Height, minHeight);
    keepCursorShown(list, height);
    return tui::NoCmd();
  }
  if (const auto* tick = tui::MsgAs<SpectatorTickMsg>(msg); tick != nullptr && tick->generation != tickGeneration) {
    return tui::NoCmd();  // from a chain a screen change replaced
  }
  switch (screen) {
    case SpectatorScreen::spectatorLobby: return updateSpectatorLobby(*this, msg);
    case SpectatorScreen::spectatorWatch: return updateWatch(*this, msg);
    case SpectatorScreen::spectatorResult: return updateWatchResult(*this, msg);
  }
  return tui::NoCmd();
}

std::string SpectatorModel::View() {
  if (width < minWidth || height < minHeight) {
    return fmt::sprintf("Terminal too small (%dx%d). Minimum: 80x24.", width, height);
  }
  if (screen == SpectatorScreen::spectatorLobby && listStale) {
    listStale = false;
    refreshSpectatorLobby(list, lobby);
    keepCursorShown(list, height);
  }
  switch (screen) {
    case SpectatorScreen::spectatorLobby: return renderSpectatorLobby(list, width, height);
    case SpectatorScreen::spectatorWatch: return renderWatch(gameState, watched.Code, width, height, gameView);
    case SpectatorScreen::spectatorResult: return renderWatchResult(gameState, watched.Code, rankings, height);
  }
  return "";
}

}  // namespace umbervault::ui
