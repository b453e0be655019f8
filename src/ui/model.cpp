#include "ui/model.h"

#include <fmt/printf.h>

#include <variant>

#include "ui/game_view.h"
#include "ui/result_view.h"
#include "ui/shop_view.h"
#include "ui/title.h"

namespace umbervault::ui {
namespace {

// Only 0 is replaced: a width of 60 stays 60, and View then answers with the size notice instead
// of a screen.
int64_t orDefault(int64_t value, int64_t fallback) { return value == 0 ? fallback : value; }

}  // namespace

std::unique_ptr<Model> NewModel(int64_t width, int64_t height, std::string fingerprint,
                                game::Lobby* lobby, store::DB* store) {
  auto m = std::make_unique<Model>();
  m->width = orDefault(width, minWidth);
  m->height = orDefault(height, minHeight);
  m->fingerprint = std::move(fingerprint);
  m->lobby = lobby;
  m->store = store;
  return m;
}

tui::Cmd Model::Init() { return tui::NoCmd(); }

tui::Cmd Model::Update(const tui::Msg& msg) {
  takeStoreAnswers(*this);
  if (tui::MsgAs<StoreAnswerMsg>(msg) != nullptr) return tui::NoCmd();
  if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
    width = orDefault(size->Width, minWidth);
    height = orDefault(size->Height, minHeight);
    if (screen == ui::screen::screenLobby) scrollLobby(*this);
    return tui::NoCmd();
  }
  if (tui::MsgAs<tickMsg>(msg) != nullptr) pollPending = false;
  switch (screen) {
    case ui::screen::screenTitle: return updateTitle(*this, msg);
    case ui::screen::screenLobby: return updateLobby(*this, msg);
    case ui::screen::screenClassSelect: return updateClassSelect(*this, msg);
    case ui::screen::screenGame: return updateGame(*this, msg);
    case ui::screen::screenShop: return updateShop(*this, msg);
    case ui::screen::screenResult: return updateResult(*this, msg);
  }
  return tui::NoCmd();
}

std::string Model::View() {
  if (width < minWidth || height < minHeight) {
    return fmt::sprintf("Terminal too small (%dx%d). Minimum: 80x24.", width, height);
  }
  switch (screen) {
    case ui::screen::screenTitle: return renderTitle(width, height);
    case ui::screen::screenLobby: return renderLobby(lobbyState, width, height);
    case ui::screen::screenClassSelect: return renderClassSelect(classState, width, height);
    case ui::screen::screenGame: return renderGame(gameState, width, height, targetCursor, gameView);
    case ui::screen::screenShop: return renderShop(gameState, width, height);
    case ui::screen::screenResult: return viewResult(*this);
  }
  return "";
}

std::string_view Model::ViewText(std::string& scratch) {
  if (screen == ui::screen::screenGame && width >= minWidth && height >= minHeight) {
    return drawGame(gameState, width, height, targetCursor, gameView);
  }
  scratch = View();
  return scratch;
}

tui::Cmd pollState() {
  return tui::Tick(pollInterval, [] { return tui::MakeMsg(tickMsg{}); });
}

tui::Cmd pollOnce(Model& m) {
  if (m.pollPending) return tui::NoCmd();
  m.pollPending = true;
  return pollState();
}

bool isKey(const tui::KeyMsg& key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (key.Text == name) return true;
  }
  return false;
}

// Either the text or the code is enough, so a key that arrives without text is still recognised.
bool isEnter(const tui::KeyMsg& key) {
  return isKey(key, {"enter"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyEnter);
}

bool isQuit(const tui::KeyMsg& key) {
  return isKey(key, {"q", "ctrl+c"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyCtrlC);
}

bool isUp(const tui::KeyMsg& key) {
  return isKey(key, {"up"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyUp);
}

bool isDown(const tui::KeyMsg& key) {
  return isKey(key, {"down"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyDown);
}

}  // namespace umbervault::ui
