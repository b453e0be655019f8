#include "ui/title.h"

#include <string>

#include "store/db.h"
#include "tui/style.h"
#include "ui/lobby_view.h"
#include "ui/model.h"
#include "ui/store_requests.h"

namespace umbervault::ui {

tui::Cmd updateTitle(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  if (isEnter(*key)) {
    m.playerName = std::string(defaultPlayerName);
    if (m.store != nullptr) {
      // A point read of mapped pages that never waits for a writer: it stays on the loop. The
      // write goes to the store's thread; the lobby shows without waiting for it.
      if (auto name = m.store->GetProfile(m.fingerprint); name.has_value()) {
        m.playerName = *name;
      } else if (name.error().IsNotFound() && !m.fingerprint.empty()) {
        // Only a key the store does not know gets the default name; after an engine failure
        // the stored name (if any) is kept.
        postProfile(m, m.fingerprint, std::string(defaultPlayerName));
      }
    }
    m.screen = ui::screen::screenLobby;
    withRefreshedLobby(m);
    return tui::NoCmd();
  }
  if (isQuit(*key)) return tui::QuitCmd();
  return tui::NoCmd();
}

std::string renderTitle(int64_t /*width*/, int64_t /*height*/) {
  const tui::Style centred = tui::Style().Center();
  return tui::JoinVertical(tui::Center, {
      centred.Foreground(205).Bold().Render(titleArt),
      "",
      centred.Foreground(240).Render("A Co-op Roguelike Adventure"),
      "",
      centred.Foreground(255).Render("[Enter] Start  [Q] Quit"),
  });
}

}  // namespace umbervault::ui
