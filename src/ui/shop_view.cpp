/*
 * Turns single-character keys into calls on the shared game session and draws the offer from the
 * model's last snapshot.
 */
#include "ui/shop_view.h"

#include <fmt/printf.h>

#include "tui/style.h"
#include "ui/model.h"
#include "ui/sanitize.h"

namespace umbervault::ui {

tui::Cmd updateShop(Model& m, const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  // Key names such as "up" stop here, and so does empty text, which makes Text[0] valid below.
  if (key == nullptr || key->Text.size() != 1 || m.session == nullptr) return tui::NoCmd();
  const char c = key->Text[0];
  // Keys count from 1 and items from 0, so "2" buys index 1. The snapshot is taken again whatever
  // BuyItem returned.
  if (c >= '1' && c <= '3') {
    (void)m.session->BuyItem(m.heroID, c - '1');
    m.gameState = m.session->GetState();
  } else if (c == 'q') {
    m.session->LeaveShop();
    m.gameState = m.session->GetState();
    m.screen = ui::screen::screenGame;
  }
  return tui::NoCmd();
}

std::string renderShop(const game::GameState& state, int64_t /*width*/, int64_t /*height*/) {
  std::string items;
  int64_t n = 0;
  for (const auto& item : state.ShopItems) {
    items += fmt::sprintf("  [%d] %s (+%d) — %d gold\n", ++n, CleanText(item.Name), item.Bonus, item.Price);
  }
  return tui::JoinVertical(tui::Left, {
      tui::Style().Foreground(226).Bold().Render("── Shop ──"),
      "",
      items,
      "",
      "[1-3] Buy  [Q] Leave Shop",
  });
}

}  // namespace umbervault::ui
