// One browser's TCP connection as a state machine stepped by a server event loop (a
// server::LoopClient), never waiting: HTTP requests for the page and its assets (kept alive
// between requests, each head within requestLimit), or one WebSocket upgrade (Origin must
// name the Host) after which the server sends a random challenge, the page answers with its
// terminal size and, when it has one, its Ed25519 key and the challenge's signature, and then
// the connection runs the same terminal program an SSH terminal gets: binary messages carry
// key bytes in and screen bytes out, and every window size. It ends on the page's close, a
// broken frame, a message over maxMessageBytes, more than maxQueuedBytes unread, the program's
// quit, or the server's stop (terminal restored and the shutdown line first). Owns its socket.
#pragma once

#include <wslay/wslay.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/admission.h"
#include "server/connection.h"
#include "server/connection_registry.h"
#include "server/epoll_watch.h"
#include "server/event_loop.h"
#include "server/window_size.h"
#include "tui/program.h"
#include "web/http_request.h"
#include "web/static_assets.h"

namespace umbervault::web {

struct WebSettings {
  server::ModelFactory newModel;
  const StaticAssets* assets = nullptr;
  // From accept, or from the last response, to a whole request head (a slow sender is cut off).
  std::chrono::milliseconds requestLimit{std::chrono::seconds(10)};
  // From accept to the page's answer to the challenge.
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(20)};
  std::chrono::milliseconds closeGrace{std::chrono::seconds(10)};
  std::chrono::milliseconds stopGrace{std::chrono::milliseconds(1000)};
  int64_t maxQueuedBytes = int64_t{1} << 20;
  int64_t maxMessageBytes = 16 * 1024;
};

// What the accept loop hands over; a job never taken by a connection closes its socket.
struct WebJob {
  WebJob() = default;
  ~WebJob();
  WebJob(const WebJob&) = delete;
  WebJob& operator=(const WebJob&) = delete;

  uint64_t id = 0;
  int fd = -1;  // owned from here on
  std::string peer;
  std::chrono::steady_clock::time_point acceptedAt;
  server::ConnectionRegistry* registry = nullptr;
  std::unique_ptr<server::AdmissionTicket> ticket;
};

class WebConnection : public server::LoopClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes everything out of job (its socket too).
  WebConnection(WebJob& job, const WebSettings& settings, int epollFd, uint64_t tag);
  ~WebConnection() override;
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  void Step(bool socketReady) override;
  bool Ended() const override { return state_ == State::Done; }
  std::optional<Clock::time_point> Deadline() const override { return deadline_; }

 private:
  enum class State { Request, Responding, Hello, Running, Finishing, Done };

  void advance(bool socketReady);
  void stepRequest(bool socketReady);
  void handleRequest(const HttpRequest& request);
  void respond(std::string response, bool keepAlive);
  void upgrade(const HttpRequest& request);
  void stepWebSocket(bool socketReady);
  void onMessage(const wslay_event_on_msg_recv_arg& arg);
  void onHello(std::string_view text);
  void onClientMessage(std::string_view bytes);
  void startProgram(int64_t width, int64_t height, std::string fingerprint);
  void runTurn();
  void leaveProgram();
  void finish(uint16_t code, std::string_view reason, std::chrono::milliseconds grace);
  void refuse(std::string_view logged, uint16_t code, std::string_view reason);
  bool flush();
  bool readSocket();
  void discardInput();
  void rearm();
  void end();
  void releaseProgram();
  bool stopRequested() const;

  static ssize_t onRecv(wslay_event_context_ptr, uint8_t* buf, size_t len, int, void* user);
  static ssize_t onSend(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* user);
  static void onMsgRecv(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user);

  int fd_;
  const uint64_t id_;
  const std::string peer_;
  const Clock::time_point acceptedAt_;
  server::ConnectionRegistry* registry_;
  std::unique_ptr<server::AdmissionTicket> ticket_;
  const WebSettings& settings_;
  const int epollFd_;
  const uint64_t tag_;
  server::EpollWatch socketWatch_;
  server::EpollWatch wakeWatch_;

  State state_ = State::Request;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point requestDeadline_;
  std::string in_;   // bytes read and not yet parsed (the request head, or frames after it)
  std::string out_;  // raw HTTP bytes to write before any frame
  size_t outSent_ = 0;
  bool closeAfterResponse_ = false;
  bool peerClosed_ = false;
  bool ioFailed_ = false;
  size_t readThisStep_ = 0;
  std::string endReason_;

  wslay_event_context_ptr ws_ = nullptr;
  std::string challenge_;
  std::string user_;  // "watch" for the spectator's socket
  bool watchPath_ = false;
  bool fed_ = false;
  server::WindowSizeQueue sizes_;
  std::unique_ptr<tui::Program> program_;
  bool watched_ = false;
  Clock::time_point finishDeadline_;
  bool endWhenSent_ = false;  // the connection ends once its close is out
  uint16_t closeCode_ = 0;  // the close to send once the messages before it went out
  std::string closeReason_;
};

// The log lines' name of a connection of this front door.
inline constexpr std::string_view webConnectionWord = "web connection";

}  // namespace umbervault::web
