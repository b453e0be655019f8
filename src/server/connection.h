// One SSH connection as a state machine, stepped by the event loop that owns it; one loop at a
// time touches its libssh session. A handshake loop owns it from hand-over to LoggedIn: key
// exchange (non-blocking from the start), authentication (any password, any key whose
// signature verified; a bad signature ends the connection at once), one session channel and a
// shell or command (connection_login.cpp). It then leaves that loop's epoll set and a play
// loop owns it to its free: the session starts, the terminal program runs and its output goes
// out (connection_pump.cpp), then the last output and the close (connection_close.cpp).
// Stepping, the exception barrier, epoll re-arming and the move between loops are
// connection.cpp's. A step never waits: it does what the socket, the program's wake-up
// descriptor or its deadline allow and returns; the connection keeps its socket's epoll
// interest (readable, and writable while libssh holds unsent bytes) and its program's wake-up
// descriptor in its loop's epoll set itself. It ends as soon as libssh reports the session
// closed, when the client lets more than maxQueuedBytes pile up unread, or when the server
// stops (the terminal is restored first). Nothing here holds a lock of the game while writing.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/admission.h"
#include "server/epoll_watch.h"
#include "server/output_queue.h"
#include "server/ssh_handles.h"
#include "server/window_size.h"
#include "tui/program.h"

namespace umbervault::server {

// What a connection knows of its client when its program starts.
struct ClientInfo {
  int64_t Width = 0;        // the pty request's size (0 × 0 when the client sent none)
  int64_t Height = 0;
  std::string Fingerprint;  // of the key that authenticated; "" after a password login
  std::string User;         // the SSH user name the client logged in with
  tui::Charset charset = tui::Charset::CharsetUtf8;  // from the client's locale variables
  std::string Peer;         // the client's address and port, as accepted
};

// Builds a connection's model.
using ModelFactory = std::function<std::unique_ptr<tui::Model>(const ClientInfo& client)>;

struct ConnectionSettings {
  ModelFactory newModel;
  // From accept to a granted shell or command; after that a session has no time limit.
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(120)};
  // From accept to the end of the key exchange, which no person waits on: a connection that
  // stays silent holds its unauthenticated place only this long.
  std::chrono::milliseconds keyExchangeLimit{std::chrono::seconds(20)};
  // From login to a granted shell or command: a client that logged in and asks for nothing
  // holds its address's place only this long.
  std::chrono::milliseconds shellLimit{std::chrono::seconds(10)};
  // How long a finished session waits for its last bytes and for the client to close.
  std::chrono::milliseconds closeGrace{std::chrono::seconds(10)};
  // The same while the server stops.
  std::chrono::milliseconds stopGrace{std::chrono::milliseconds(1000)};
  // Most bytes libssh may hold for a client that does not read (frames, replies, window
  // adjustments); past it the client is disconnected.
  int64_t maxQueuedBytes = int64_t{1} << 20;
};

class ConnectionRegistry;

// What the accept loop knows of a connection.
struct ConnectionContext {
  uint64_t id = 0;
  std::string peer;  // the client's address and port, for the log
  std::chrono::steady_clock::time_point acceptedAt;
  // Asked when the client's shell is granted: false when the server is full.
  std::function<bool()> openSession;
  // Stop requests reach the connection through it; its program's wake-up descriptor is
  // registered there while the program runs.
  ConnectionRegistry* registry = nullptr;
};

// The line a session refused for the session ceiling gets, before exit status 1.
inline constexpr std::string_view serverFullMessage = "server is full, try again later\r\n";
// The line every player gets after the terminal is restored when the server stops.
inline constexpr std::string_view shutdownNotice = "The server is shutting down.\r\n";

// An accepted connection as the accept loop hands it to an event loop.
struct ConnectionJob {
  SessionHandle session;  // attached to its socket by ssh_bind_accept_fd
  int registryFd = -1;    // the registry's duplicate of the socket, closed after Remove
  ConnectionContext context;
  std::unique_ptr<AdmissionTicket> ticket;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes over the job; tag identifies the connection's descriptors in the loop's epoll set
  // (tag for the socket, tag + 1 for the program's wake-up descriptor).
  Connection(ConnectionJob job, const ConnectionSettings& settings, int epollFd, uint64_t tag);
  // The end of a connection: out of the registry, disconnected, its descriptors closed, its
  // admission place given back, the session freed.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the connection's descriptors out of its loop's epoll set, before it moves to another
  // loop (called on the loop it leaves).
  void Detach();
  // Puts them into the epoll set of the loop it moved to (called there, before its next step);
  // false when epoll refuses: the next step ends the connection.
  bool Attach(int epollFd);

  // Runs the connection as far as it goes without waiting; socketReady: its socket was reported
  // readable or writable (else a deadline or the wake-up descriptor). Never throws: a failure
  // ends this connection alone, with an error log line.
  void Step(bool socketReady);
  // The connection ended (its end is logged); the loop destroys it.
  bool Ended() const { return state_ == State::Done; }
  // Key exchange and login are done and a shell or command was granted: the connection waits
  // to be moved to a play loop, whose next step starts its session.
  bool LoggedIn() const { return state_ == State::LoggedIn; }
  // When the connection must be stepped at the latest, if it waits for time at all.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  uint64_t Id() const { return context_.id; }

 private:
  enum class State { KeyExchange, Handshake, LoggedIn, Running, Finishing, Done };
  // What the connection does after its channel's last output.
  struct Finish {
    std::string line;  // written after the program's output ("" for none)
    bool toStderr = false;
    int exitStatus = 0;
    Clock::time_point deadline;
    bool closeSent = false;  // exit status, EOF and close are sent; waiting for the client
  };

  // connection.cpp: stepping, the barrier, re-arming, the session as every phase sees it.
  void advance(bool socketReady);
  void fail(std::string_view what);
  void end();
  void rearm();
  bool gone() const;
  bool mustEnd();
  bool poll();
  bool writePending() const;
  bool stopRequested() const;
  static void onClose(ssh_session, ssh_channel, void* userdata);

  // connection_login.cpp (handshake loop): key exchange, authentication, channel requests.
  void stepKeyExchange();
  void stepHandshake(bool socketReady);
  void handshakeFailed();
  void loggedIn();
  Clock::time_point shellDeadline() const;
  static int onAuthPassword(ssh_session, const char* user, const char*, void* userdata);
  static int onAuthPubkey(ssh_session, const char* user, ssh_key pubkey, char signatureState, void* userdata);
  static ssh_channel onChannelOpen(ssh_session session, void* userdata);
  static int onPtyRequest(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* userdata);
  static int onShellRequest(ssh_session, ssh_channel, void* userdata);
  static int onExecRequest(ssh_session session, ssh_channel channel, const char*, void* userdata);
  static int onEnvRequest(ssh_session, ssh_channel, const char* name, const char* value, void* userdata);
  static void onLibsshLog(int, const char*, const char* text, void* userdata);
  void watchSignatures(bool on);
  void installLog();
  void uninstallLog();

  // connection_pump.cpp (play loop): the session's start, the program's turns, input, output.
  void afterHandshake();
  void startProgram();
  void runTurn();
  void leaveProgram(bool connected);
  static int onWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* userdata);
  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata);
  void unwatchWake();
  void releaseProgram();
  void forwardSizes();
  bool flushOutput();
  bool writeSome();
  void releaseInflight();

  // connection_close.cpp (play loop, or wherever the barrier fires): the close protocol.
  void enterFinishing(std::string_view line, bool toStderr, int exitStatus, std::chrono::milliseconds grace);
  void stepFinishing(bool socketReady);
  void flushFinish();
  void sendClose();

  // Freed last (ssh_free), after everything that refers to the session.
  SessionHandle session_;
  int registryFd_ = -1;
  std::unique_ptr<AdmissionTicket> ticket_;
  ConnectionContext context_;
  const ConnectionSettings& settings_;
  int epollFd_;  // of the loop that owns the connection now
  const uint64_t tag_;
  EpollWatch socketWatch_;  // the registry's descriptor: it stays open as long as this object
  EpollWatch wakeWatch_;    // the program's wake-up descriptor while the program runs
  const Clock::time_point handshakeDeadline_;
  const Clock::time_point keyExchangeDeadline_;
  ssh_server_callbacks_struct serverCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};
  EventHandle event_;  // this session alone, created after the key exchange
  ssh_channel channel_ = nullptr;
  OutputQueueMeter queue_;  // what libssh holds for the client

  State state_ = State::KeyExchange;
  std::optional<Clock::time_point> deadline_;
  bool failing_ = false;  // the exception barrier took over; a second throw just ends
  bool noLoop_ = false;   // the socket could not be added to the loop's epoll set

  // What the login gathered (written on the handshake loop, read on the play loop after the move).
  bool authenticated_ = false;
  std::optional<Clock::time_point> loggedInAt_;
  std::string fingerprint_;
  std::string user_;
  std::string lcAll_, lcCtype_, lang_;  // the client's locale variables (tui::KeptLocale)
  std::string term_;                    // the pty request's terminal type
  std::optional<TerminalSize> pty_;     // the pty request's size, clamped; none: no terminal
  bool started_ = false;                // a shell or command was granted
  bool remoteClosed_ = false;           // the client closed the channel
  bool badSignature_ = false;           // libssh dropped a publickey request with a bad signature
  bool watchingSignatures_ = false;
  bool logInstalled_ = false;           // this connection is the thread's libssh log sink now
  std::string overLimit_;               // the bound the client broke, if any
  std::exception_ptr fault_;            // thrown inside a libssh callback
  int pollErrors_ = 0;
  std::string endReason_;
  WindowSizeQueue sizes_;

  // The pump's and the close protocol's (play loop).
  std::unique_ptr<tui::Program> program_;
  bool stopping_ = false;  // the program ends because the server stops
  bool fed_ = false;       // input reached the program since its last Pump
  std::string inflight_;   // the frame being written
  size_t sent_ = 0;        // bytes of inflight_ already handed to libssh
  Finish finish_;
};

}  // namespace umbervault::server
