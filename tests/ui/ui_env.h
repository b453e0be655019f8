// Shared fixture pieces for the screen tests: a real store in a temporary directory and a real
// lobby whose games use a short turn window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "game/lobby.h"
#include "store/db.h"
#include "support/temp_dir.h"

namespace umbervault::ui_test {

struct UiEnv {
  explicit UiEnv(std::chrono::milliseconds turnWindow = std::chrono::milliseconds(100))
      : lobby(game::NewLobby(turnWindow)) {
    auto opened = store::Open(dir.file("umbervault.db"));
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    if (opened) db = std::move(*opened);
  }

  testing::TempDir dir;
  std::unique_ptr<store::DB> db;
  std::unique_ptr<game::Lobby> lobby;
  std::vector<game::RoomHold> holds;  // players connected to rooms; let go before the lobby
};

}  // namespace umbervault::ui_test
