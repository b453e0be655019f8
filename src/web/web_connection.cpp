#include "web/web_connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "web/base64.h"
#include "web/http_response.h"
#include "web/web_identity.h"
#include "util/log.h"

namespace umbervault::web {
namespace {

constexpr size_t readChunk = 16 * 1024;
// Bytes read in one step before the loop's other connections get their turn.
constexpr size_t readPerStep = 64 * 1024;
constexpr int maxTurnsPerStep = 8;
// The page's message kinds: the first byte of a binary message.
constexpr uint8_t messageInput = 0;   // key bytes follow
constexpr uint8_t messageResize = 1;  // columns and rows follow, two bytes each, big-endian
// The close code for "try again later" (not among wslay's names).
constexpr uint16_t closeTryAgainLater = 1013;

bool isWebSocketPath(std::string_view path) { return path == "/socket" || path == "/socket/watch"; }

// The Origin's host part must be the Host header (scheme http or https, any case in the scheme).
bool originMatchesHost(std::string_view origin, std::string_view host) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && origin.substr(0, scheme.size()) == scheme) {
      return origin.substr(scheme.size()) == host;
    }
  }
  return false;
}

std::string logged(std::string_view text) {
  std::string clean;
  for (const char c : text.substr(0, 80)) clean += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
  return clean;
}

const char* closeReason(uint16_t code) {
  switch (code) {
    case WSLAY_CODE_PROTOCOL_ERROR:
      return "bad frame";
    case WSLAY_CODE_MESSAGE_TOO_BIG:
      return "message too large";
    case WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA:
      return "invalid message data";
    default:
      return "bad message";
  }
}

}  // namespace

WebJob::~WebJob() {
  if (fd < 0) return;
  if (registry != nullptr) registry->Remove(id);
  ::close(fd);
}

WebConnection::WebConnection(WebJob& job, const WebSettings& settings, int epollFd, uint64_t tag)
    : fd_(job.fd),
      id_(job.id),
      peer_(std::move(job.peer)),
      acceptedAt_(job.acceptedAt),
      registry_(job.registry),
      ticket_(std::move(job.ticket)),
      settings_(settings),
      epollFd_(epollFd),
      tag_(tag),
      requestDeadline_(acceptedAt_ + settings.requestLimit) {
  job.fd = -1;
  job.registry = nullptr;
}

WebConnection::~WebConnection() {
  releaseProgram();
  socketWatch_.Disarm();
  if (ws_ != nullptr) wslay_event_context_free(ws_);
  if (registry_ != nullptr) registry_->Remove(id_);
  if (fd_ >= 0) ::close(fd_);
}

void WebConnection::Step(bool socketReady) {
  try {
    readThisStep_ = 0;
    advance(socketReady);
    if (state_ != State::Done) rearm();
  } catch (const std::exception& e) {
    try {
      util::Logf("%s %d failed: %s", webConnectionWord, id_, e.what());
      endReason_ = fmt::format("error: {}", e.what());
    } catch (...) {
    }
    end();
  }
}

bool WebConnection::stopRequested() const { return registry_ != nullptr && registry_->Stopping(); }

void WebConnection::advance(bool socketReady) {
  switch (state_) {
    case State::Request:
    case State::Responding:
      return stepRequest(socketReady);
    case State::Hello:
    case State::Running:
    case State::Finishing:
      return stepWebSocket(socketReady);
    case State::Done:
      return;
  }
}

// --- HTTP

bool WebConnection::readSocket() {
  char buf[readChunk];
  while (in_.size() < maxRequestHead) {
    const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, maxRequestHead - in_.size()), 0);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      peerClosed_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    ioFailed_ = true;
    return false;
  }
  return true;
}

// Writes the raw HTTP bytes; true when they all went out.
bool WebConnection::flush() {
  while (outSent_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + outSent_, out_.size() - outSent_, MSG_NOSIGNAL);
    if (n > 0) {
      outSent_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    ioFailed_ = true;
    return false;
  }
  out_.clear();
  outSent_ = 0;
  return true;
}

void WebConnection::stepRequest(bool) {
  if (stopRequested()) {
    endReason_ = "the server is stopping";
    return end();
  }
  if (state_ == State::Responding) {
    if (!flush()) {
      if (ioFailed_) {
        endReason_ = "the client closed the connection";
        return end();
      }
      deadline_ = requestDeadline_;
      if (Clock::now() >= requestDeadline_) {
        endReason_ = "the client does not read its response";
        return end();
      }
      return;
    }
    if (closeAfterResponse_) {
      endReason_ = "the response was sent";
      return end();
    }
    state_ = State::Request;
    requestDeadline_ = Clock::now() + settings_.requestLimit;
  }
  const bool open = readSocket();
  const ParseResult parsed = ParseRequestHead(in_);
  switch (parsed.status) {
    case ParseStatus::Complete:
      in_.erase(0, parsed.consumed);
      return handleRequest(parsed.request);
    case ParseStatus::TooLarge:
      util::Logf("%s %d refused: request head too large", webConnectionWord, id_);
      endReason_ = "refused: request head too large";
      return respond(ErrorResponse(431, "Request Header Fields Too Large", "request too large"), false);
    case ParseStatus::Malformed:
      util::Logf("%s %d refused: malformed request", webConnectionWord, id_);
      endReason_ = "refused: malformed request";
      return respond(ErrorResponse(400, "Bad Request", "bad request"), false);
    case ParseStatus::Incomplete:
      break;
  }
  if (!open) {
    endReason_ = "the client closed the connection";
    return end();
  }
  if (Clock::now() >= requestDeadline_) {
    if (!in_.empty()) util::Logf("%s %d disconnected: no whole request within the time limit", webConnectionWord, id_);
    endReason_ = in_.empty() ? "idle" : "disconnected: no whole request within the time limit";
    return end();
  }
  deadline_ = requestDeadline_;
}

void WebConnection::respond(std::string response, bool keepAlive) {
  out_ = std::move(response);
  outSent_ = 0;
  closeAfterResponse_ = !keepAlive;
  state_ = State::Responding;
  requestDeadline_ = Clock::now() + settings_.requestLimit;  // to write it
  stepRequest(true);
}

void WebConnection::handleRequest(const HttpRequest& request) {
  const std::string_view path = request.Path();
  const bool head = request.Method == "HEAD";  // the headers of a GET, without its body
  if (request.Method != "GET" && !head) {
    endReason_ = "refused: method not allowed";
    return respond(ErrorResponse(405, "Method Not Allowed", "method not allowed"), false);
  }
  if (!head && request.Header("upgrade") && isWebSocketPath(path)) return upgrade(request);
  const Asset* asset = settings_.assets != nullptr ? settings_.assets->Find(path) : nullptr;
  if (asset == nullptr) {
    endReason_ = "not found";
    return respond(ErrorResponse(404, "Not Found", "not found"), false);
  }
  const bool keepAlive = request.Version == "HTTP/1.1" && !request.HeaderHas("connection", "close");
  if (!keepAlive) endReason_ = "the response was sent";
  respond(AssetResponse(*asset, keepAlive, !head), keepAlive);
}

void WebConnection::upgrade(const HttpRequest& request) {
  const auto host = request.Header("host");
  const auto origin = request.Header("origin");
  if (!host || !origin || !originMatchesHost(*origin, *host)) {
    util::Logf("%s %d refused: origin \"%s\" does not match host \"%s\"", webConnectionWord, id_,
               logged(origin.value_or("")), logged(host.value_or("")));
    endReason_ = "refused: wrong origin";
    return respond(ErrorResponse(403, "Forbidden", "origin not allowed"), false);
  }
  const auto key = request.Header("sec-websocket-key");
  const auto decodedKey = key ? Base64Decode(*key) : std::nullopt;
  if (!request.HeaderHas("upgrade", "websocket") || !request.HeaderHas("connection", "upgrade") ||
      request.Header("sec-websocket-version") != std::optional<std::string_view>("13") || !decodedKey ||
      decodedKey->size() != 16) {
    util::Logf("%s %d refused: bad websocket upgrade", webConnectionWord, id_);
    endReason_ = "refused: bad websocket upgrade";
    return respond(ErrorResponse(400, "Bad Request", "bad websocket upgrade"), false);
  }
  auto challenge = NewChallenge();
  if (!challenge) {
    endReason_ = challenge.error().message;
    return respond(ErrorResponse(503, "Service Unavailable", "try again later"), false);
  }
  challenge_ = std::move(*challenge);
  watchPath_ = request.Path() == "/socket/watch";
  user_ = watchPath_ ? "watch" : "";

  static constexpr wslay_event_callbacks callbacks{onRecv, onSend, nullptr, nullptr, nullptr, nullptr, onMsgRecv};
  if (wslay_event_context_server_init(&ws_, &callbacks, this) != 0) throw std::bad_alloc();
  wslay_event_config_set_max_recv_msg_length(ws_, static_cast<uint64_t>(settings_.maxMessageBytes));
  out_ = UpgradeResponse(WebSocketAccept(*key));
  outSent_ = 0;
  const std::string hello = nlohmann::json{{"challenge", Base64Encode(challenge_)}}.dump();
  const wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(hello.data()), hello.size()};
  wslay_event_queue_msg(ws_, &msg);
  state_ = State::Hello;
  stepWebSocket(true);
}

// --- WebSocket

ssize_t WebConnection::onRecv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
  auto* self = static_cast<WebConnection*>(user);
  if (!self->in_.empty()) {  // sent right behind the upgrade request
    const size_t n = std::min(len, self->in_.size());
    std::copy_n(self->in_.data(), n, buf);
    self->in_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (self->readThisStep_ >= readPerStep) {
    self->deadline_ = Clock::now();  // the rest on the loop's next turn
    wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(self->fd_, buf, len, 0);
    if (n > 0) {
      self->readThisStep_ += static_cast<size_t>(n);
      return n;
    }
    if (n == 0) {
      self->peerClosed_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
      return -1;
    } else {
      self->ioFailed_ = true;
    }
    wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }
}

ssize_t WebConnection::onSend(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int, void* user) {
  auto* self = static_cast<WebConnection*>(user);
  for (;;) {
    const ssize_t n = ::send(self->fd_, data, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    } else {
      self->ioFailed_ = true;
      wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
    }
    return -1;
  }
}

void WebConnection::onMsgRecv(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
  static_cast<WebConnection*>(user)->onMessage(*arg);
}

void WebConnection::onMessage(const wslay_event_on_msg_recv_arg& arg) {
  if (state_ == State::Finishing || state_ == State::Done) return;
  const std::string_view bytes(reinterpret_cast<const char*>(arg.msg), arg.msg_length);
  if (arg.opcode == WSLAY_CONNECTION_CLOSE) {
    endReason_ = "the client closed the connection";
    if (state_ == State::Running) {
      program_->Quit();  // like a dropped SSH client: the game goes on without it
      program_->Pump(Clock::now());
      if (!program_->Done()) program_->Close();
      releaseProgram();
    }
    state_ = State::Finishing;
    finishDeadline_ = Clock::now() + settings_.closeGrace;
    return;
  }
  if (arg.opcode == WSLAY_TEXT_FRAME && state_ == State::Hello) return onHello(bytes);
  if (arg.opcode == WSLAY_BINARY_FRAME && state_ == State::Running) return onClientMessage(bytes);
  if (arg.opcode == WSLAY_TEXT_FRAME || arg.opcode == WSLAY_BINARY_FRAME) {
    refuse("unexpected message", WSLAY_CODE_POLICY_VIOLATION, "unexpected message");
  }
}

void WebConnection::onHello(std::string_view text) {
  const auto hello = nlohmann::json::parse(text, nullptr, false);
  const auto number = [&](const char* name) -> int64_t {
    const auto it = hello.is_object() ? hello.find(name) : hello.end();
    return it != hello.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
  };
  const auto textField = [&](const char* name) -> std::optional<std::string> {
    const auto it = hello.is_object() ? hello.find(name) : hello.end();
    if (it == hello.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const int64_t cols = number("cols");
  const int64_t rows = number("rows");
  if (hello.is_discarded() || cols < 0 || rows < 0) {
    return refuse("bad hello", WSLAY_CODE_POLICY_VIOLATION, "bad hello");
  }
  std::string fingerprint;
  const auto key = textField("key");
  const auto signature = textField("signature");
  if (key || signature) {
    const auto rawKey = key ? Base64Decode(*key) : std::nullopt;
    const auto rawSignature = signature ? Base64Decode(*signature) : std::nullopt;
    if (!rawKey || !rawSignature || !VerifyLogin(*rawKey, challenge_, *rawSignature)) {
      return refuse("key signature does not verify", WSLAY_CODE_POLICY_VIOLATION, "signature does not verify");
    }
    fingerprint = Ed25519Fingerprint(*rawKey);
  }
  if (fingerprint.empty()) {
    util::Logf("%s %d authenticated by web as \"%s\"", webConnectionWord, id_, user_);
  } else {
    util::Logf("%s %d authenticated by web key %s as \"%s\"", webConnectionWord, id_, fingerprint, user_);
  }
  if (ticket_) ticket_->LoggedIn();
  if (!ticket_ || !ticket_->OpenSession()) {
    util::Logf("%s %d refused: server is full", webConnectionWord, id_);
    endReason_ = "refused: server is full";
    const wslay_event_msg msg{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(server::serverFullMessage.data()),
                              server::serverFullMessage.size()};
    wslay_event_queue_msg(ws_, &msg);
    return finish(closeTryAgainLater, "server is full", settings_.closeGrace);
  }
  startProgram(cols, rows, std::move(fingerprint));
}

void WebConnection::onClientMessage(std::string_view bytes) {
  if (bytes.empty()) return refuse("empty message", WSLAY_CODE_POLICY_VIOLATION, "bad message");
  const auto kind = static_cast<uint8_t>(bytes[0]);
  if (kind == messageInput) {
    program_->Feed(bytes.substr(1));
    fed_ = true;
    return;
  }
  if (kind == messageResize && bytes.size() == 5) {
    const auto u16 = [&](size_t at) {
      return int64_t{static_cast<uint8_t>(bytes[at])} << 8 | static_cast<uint8_t>(bytes[at + 1]);
    };
    sizes_.Push(server::ClampWindowSize(u16(1), u16(3)));
    return;
  }
  refuse("bad message", WSLAY_CODE_POLICY_VIOLATION, "bad message");
}

void WebConnection::refuse(std::string_view what, uint16_t code, std::string_view reason) {
  util::Logf("%s %d disconnected: %s", webConnectionWord, id_, what);
  endReason_ = fmt::format("disconnected: {}", what);
  if (program_) {
    program_->Close();
    const std::string last = program_->TakeOutput();
    const wslay_event_msg msg{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(last.data()), last.size()};
    if (!last.empty()) wslay_event_queue_msg(ws_, &msg);
    releaseProgram();
  }
  endWhenSent_ = true;  // a broken client is not waited for
  finish(code, reason, settings_.closeGrace);
}

void WebConnection::startProgram(int64_t width, int64_t height, std::string fingerprint) {
  const server::TerminalSize model = server::ClampModelSize(width, height);
  const server::TerminalSize size = server::ClampWindowSize(width, height);
  const server::ClientInfo client{model.Width, model.Height, std::move(fingerprint), user_, tui::Charset::CharsetUtf8, peer_};
  program_ = std::make_unique<tui::Program>(settings_.newModel(client),
                                            tui::ProgramOptions{size.Width, size.Height, true, client.charset});
  program_->Send(tui::WindowSizeMsg{size.Width, size.Height});
  if (!wakeWatch_.Arm(epollFd_, program_->WakeFd(), tag_ + 1, EPOLLIN)) {
    program_->Close();
    endReason_ = "no event loop for the program";
    return end();
  }
  watched_ = registry_ == nullptr || registry_->Watch(id_, program_->WakeFd());
  program_->Start(Clock::now());
  state_ = State::Running;
}

void WebConnection::releaseProgram() {
  wakeWatch_.Disarm();
  if (watched_ && registry_ != nullptr && program_) registry_->Unwatch(id_);
  watched_ = false;
  program_.reset();
}

// One or more turns of the program: sizes and keys in, a frame out when the previous one left.
void WebConnection::runTurn() {
  for (int turn = 0;; ++turn) {
    if (stopRequested() || !watched_) {
      program_->Close();
      const std::string last = program_->TakeOutput();
      const std::string bytes = last + std::string(server::shutdownNotice);
      const wslay_event_msg msg{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
      wslay_event_queue_msg(ws_, &msg);
      endReason_ = "the server is stopping";
      releaseProgram();
      return finish(WSLAY_CODE_GOING_AWAY, "server stopping", settings_.stopGrace);
    }
    for (size_t i = 0; i < sizes_.Size(); ++i) program_->Send(tui::WindowSizeMsg{sizes_[i].Width, sizes_[i].Height});
    sizes_.Clear();
    fed_ = false;
    program_->Pump(Clock::now());
    if (wslay_event_get_queued_msg_count(ws_) == 0 || program_->Done()) {
      const std::string frame = program_->TakeOutput();
      if (!frame.empty()) {
        const wslay_event_msg msg{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(frame.data()), frame.size()};
        if (wslay_event_queue_msg(ws_, &msg) != 0) program_->DropOutput();
      }
    }
    if (program_->Done()) return leaveProgram();
    if (!fed_ && sizes_.Empty()) break;
    if (turn == maxTurnsPerStep) {
      deadline_ = Clock::now();
      return;
    }
  }
  deadline_ = program_->NextDeadline();
}

void WebConnection::leaveProgram() {
  if (auto outcome = program_->Outcome(); !outcome) {
    util::LogError("app exit with error", "error", outcome.error().message);
  }
  endReason_ = "the program ended";
  releaseProgram();
  finish(WSLAY_CODE_NORMAL_CLOSURE, "", settings_.closeGrace);
}

// The close goes out once every message before it did: wslay sends control frames first.
void WebConnection::finish(uint16_t code, std::string_view reason, std::chrono::milliseconds grace) {
  closeCode_ = code;
  closeReason_ = reason;
  state_ = State::Finishing;
  finishDeadline_ = Clock::now() + grace;
}

void WebConnection::stepWebSocket(bool) {
  if (!flush()) {
    if (ioFailed_) {
      endReason_ = "the client closed the connection";
      return end();
    }
    deadline_ = state_ == State::Finishing ? finishDeadline_ : acceptedAt_ + settings_.handshakeLimit;
    if (Clock::now() >= *deadline_) {
      endReason_ = "the client does not read";
      return end();
    }
    return;
  }
  deadline_.reset();
  if (!wslay_event_want_read(ws_)) {
    discardInput();
  } else {
    if (wslay_event_recv(ws_) != 0) {
      if (endReason_.empty()) endReason_ = "the client closed the connection";
      if (program_) {
        program_->Quit();
        program_->Pump(Clock::now());
        if (!program_->Done()) program_->Close();
        releaseProgram();
      }
      return end();
    }
  }
  // wslay refused a frame itself (it queued the close with its code).
  if (state_ != State::Finishing && !wslay_event_get_read_enabled(ws_) && !wslay_event_get_close_received(ws_)) {
    // The code is known once the close went out.
    if (wslay_event_want_write(ws_)) wslay_event_send(ws_);
    const uint16_t code = wslay_event_get_close_sent(ws_) ? wslay_event_get_status_code_sent(ws_)
                                                          : uint16_t{WSLAY_CODE_PROTOCOL_ERROR};
    util::Logf("%s %d disconnected: %s", webConnectionWord, id_, closeReason(code));
    endReason_ = fmt::format("disconnected: {}", closeReason(code));
    if (program_) {
      program_->Close();
      releaseProgram();
    }
    state_ = State::Finishing;
    endWhenSent_ = true;
    finishDeadline_ = Clock::now() + settings_.closeGrace;
  }
  if (state_ == State::Hello) {
    if (stopRequested()) {
      endReason_ = "the server is stopping";
      return finish(WSLAY_CODE_GOING_AWAY, "server stopping", settings_.stopGrace);
    }
    if (Clock::now() >= acceptedAt_ + settings_.handshakeLimit) {
      util::Logf("%s %d disconnected: no hello within the handshake limit", webConnectionWord, id_);
      endReason_ = "no hello within the handshake limit";
      return end();
    }
    deadline_ = acceptedAt_ + settings_.handshakeLimit;
  }
  if (state_ == State::Running) runTurn();
  if (static_cast<int64_t>(wslay_event_get_queued_msg_length(ws_)) > settings_.maxQueuedBytes) {
    const std::string over = fmt::format("more than {} bytes queued for a client that does not read", settings_.maxQueuedBytes);
    util::Logf("%s %d disconnected: %s", webConnectionWord, id_, over);
    endReason_ = "disconnected: " + over;
    if (program_) {
      program_->Close();
      releaseProgram();
    }
    return end();
  }
  if (wslay_event_want_write(ws_) && wslay_event_send(ws_) != 0) {
    if (endReason_.empty()) endReason_ = "the client closed the connection";
    releaseProgram();
    return end();
  }
  if (state_ == State::Finishing && closeCode_ != 0 && wslay_event_get_queued_msg_count(ws_) == 0 &&
      !wslay_event_get_close_sent(ws_)) {
    wslay_event_queue_close(ws_, closeCode_, reinterpret_cast<const uint8_t*>(closeReason_.data()), closeReason_.size());
    closeCode_ = 0;
    if (wslay_event_send(ws_) != 0) {
      if (endReason_.empty()) endReason_ = "the client closed the connection";
      return end();
    }
  }
  if (state_ == State::Finishing) {
    const bool sentAll = !wslay_event_want_write(ws_) && closeCode_ == 0;
    if (peerClosed_ || ioFailed_ || (sentAll && (endWhenSent_ || wslay_event_get_close_received(ws_))) ||
        Clock::now() >= finishDeadline_) {
      return end();
    }
    if (sentAll) ::shutdown(fd_, SHUT_WR);  // the close is out; wait for the page's
    deadline_ = finishDeadline_;
  }
}

// Input after the close is read and dropped, so a client that goes on sending cannot keep the
// descriptor readable for ever.
void WebConnection::discardInput() {
  char buf[readChunk];
  for (size_t total = 0; total < readPerStep;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) peerClosed_ = true;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  deadline_ = Clock::now();
}

void WebConnection::rearm() {
  const bool wantWrite = outSent_ < out_.size() || (ws_ != nullptr && wslay_event_want_write(ws_));
  // While a response goes out nothing more is read: the socket is watched for room alone.
  const uint32_t events = (state_ == State::Responding ? 0u : EPOLLIN) | (wantWrite ? EPOLLOUT : 0u);
  if (!socketWatch_.Arm(epollFd_, fd_, tag_, events)) {
    if (endReason_.empty()) endReason_ = "no event loop for the connection";
    end();
  }
}

void WebConnection::end() {
  if (state_ == State::Done) return;
  releaseProgram();
  state_ = State::Done;
  deadline_.reset();
  const auto seconds = std::chrono::duration<double>(Clock::now() - acceptedAt_).count();
  util::Logf("%s %d ended after %.1fs: %s", webConnectionWord, id_, seconds, endReason_);
}

}  // namespace umbervault::web
