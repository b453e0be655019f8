// The screen a browser shows for one WebSocket connection: the server's binary frames fed
// into a real terminal emulator. Waits take deadlines; a close frame ends the stream.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/vterm_screen.h"
#include "web/ws_client.h"

namespace umbervault::testing {

class WsScreen {
 public:
  using Clock = std::chrono::steady_clock;

  WsScreen(WsClient& client, int64_t width, int64_t height) : client_(client), screen_(width, height) {}

  // Reads frames until pred holds for the screen, the stream closes or the limit passes.
  bool WaitScreen(const std::function<bool(const VtermScreen&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (!pred(screen_)) {
      if (!next(deadline)) return pred(screen_);
    }
    return true;
  }
  bool WaitText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitScreen([&](const VtermScreen& s) { return s.FindRow(text) >= 0; }, limit);
  }
  // Reads until the server's close frame; its status code (nullopt: none came in time).
  std::optional<int> WaitClose(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (!closeCode_) {
      if (!next(deadline)) break;
    }
    return closeCode_;
  }
  void Resize(int64_t width, int64_t height) { screen_.Resize(width, height); }

  const VtermScreen& Screen() const { return screen_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  bool next(Clock::time_point deadline) {
    if (closeCode_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto frame = client_.ReadFrame(left);
    if (!frame) return false;
    if (frame->opcode == 2) {
      bytes_ += frame->payload;
      screen_.Feed(frame->payload);
    } else if (frame->opcode == 8) {
      closeCode_ = frame->payload.size() >= 2
                       ? static_cast<uint8_t>(frame->payload[0]) << 8 | static_cast<uint8_t>(frame->payload[1])
                       : 1005;
      client_.SendFrame(8, frame->payload.substr(0, 2));  // answered as a browser does
    }
    return true;
  }

  WsClient& client_;
  VtermScreen screen_;
  std::string bytes_;
  std::optional<int> closeCode_;
};

}  // namespace umbervault::testing
