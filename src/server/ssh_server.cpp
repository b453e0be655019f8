#include "server/ssh_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "server/algorithms.h"
#include "server/burst_log.h"
#include "server/connection_registry.h"
#include "server/error_text.h"
#include "server/event_loop.h"
#include "server/host_key.h"
#include "server/listener.h"
#include "server/loop_set.h"
#include "server/peer_address.h"
#include "server/ssh_handles.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto acceptPauseMin = std::chrono::milliseconds(5);
constexpr auto acceptPauseMax = std::chrono::seconds(1);

// Applies the server's options in order; the first failing one ends creation.
util::Result<BindHandle> buildServer(const std::string& host, int64_t port, const util::Result<void>& provisioned) {
  BindHandle bind(ssh_bind_new());
  if (!bind) return util::Fail("out of memory");
  // Behaviour comes from this code alone: no system-wide server configuration file.
  const bool processConfig = false;
  if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK) {
    return util::Fail(ssh_get_error(bind.get()));
  }
  // What every session negotiates from (the accepted sessions take them from the bind).
  const std::pair<ssh_bind_options_e, const char*> algorithms[] = {
      {SSH_BIND_OPTIONS_KEY_EXCHANGE, offeredKeyExchanges}, {SSH_BIND_OPTIONS_CIPHERS_C_S, offeredCiphers},
      {SSH_BIND_OPTIONS_CIPHERS_S_C, offeredCiphers},       {SSH_BIND_OPTIONS_HMAC_C_S, offeredMacs},
      {SSH_BIND_OPTIONS_HMAC_S_C, offeredMacs},
  };
  for (const auto& [option, list] : algorithms) {
    if (ssh_bind_options_set(bind.get(), option, list) != SSH_OK) return util::Fail(ssh_get_error(bind.get()));
  }
  // 1. The listen address.
  if (port < 0 || port > 65535) return util::Fail(fmt::sprintf("address %s:%d: invalid port", host, port));
  const int bindPort = static_cast<int>(port);
  if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_BINDADDR, host.c_str()) != SSH_OK ||
      ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_BINDPORT, &bindPort) != SSH_OK) {
    return util::Fail(ssh_get_error(bind.get()));
  }
  // 2. The host key file, provisioned before and loaded now.
  if (!provisioned) return std::unexpected(provisioned.error());
  auto key = LoadHostKey(hostKeyFile);
  if (!key) return std::unexpected(key.error());
  if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, key->get()) != SSH_OK) {
    return util::Fail(ssh_get_error(bind.get()));
  }
  [[maybe_unused]] ssh_key owned = key->release();  // the bind frees it
  // 3-5. The public-key and password handlers and the session handler are installed on each
  // accepted session (see connection.cpp): they cannot fail.
  return bind;
}

struct AcceptState {
  ssh_bind bind = nullptr;
  ConnectionRegistry* registry = nullptr;
  LoopSet* handshakes = nullptr;  // every accepted connection starts on one of these
  Admission* admission = nullptr;
  BurstLog refusals;
  uint64_t nextId = 1;
};

// Admits an accepted socket (or closes it at once) and hands it to libssh and to an event
// loop.
void acceptConnection(AcceptState& state, int fd, const sockaddr_storage& peer) {
  const std::string source = AddressText(peer);
  if (auto refused = state.admission->Admit(source)) {
    ::close(fd);
    if (refused->penalty) util::Log(*refused->penalty);
    if (!refused->quiet) state.refusals.Log(fmt::format("connection from {} refused: {}", source, refused->reason));
    return;
  }
  auto ticket = std::make_unique<AdmissionTicket>(*state.admission, source);
  const uint64_t id = state.nextId++;
  const auto acceptedAt = Clock::now();
  TuneAcceptedSocket(fd);
  // libssh gets its own descriptor of the socket: when it closes it (on an error, possibly
  // inside a write), the registry's number stays taken until the connection is removed.
  const int libsshFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  SessionHandle session(libsshFd >= 0 ? ssh_new() : nullptr);
  if (!session) {
    if (libsshFd >= 0) ::close(libsshFd);
    ::close(fd);
    state.refusals.Log(fmt::format("connection from {} refused: out of descriptors or memory", source));
    return;
  }
  const bool processConfig = false;
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  if (ssh_bind_accept_fd(state.bind, session.get(), libsshFd) != SSH_OK) {
    if (ssh_get_fd(session.get()) != libsshFd) ::close(libsshFd);  // else the session closes it
    ::close(fd);
    return;
  }
  // Everything that may throw (allocations, the log line) comes before the registration, so a
  // throw leaves no registry entry that would never be removed, and closes the socket.
  std::unique_ptr<ConnectionJob> job;
  bool added = false;
  try {
    const std::string peerText = PeerText(peer);
    job = std::make_unique<ConnectionJob>();
    job->session = std::move(session);
    job->registryFd = fd;
    job->ticket = std::move(ticket);
    job->context.id = id;
    job->context.peer = peerText;
    job->context.acceptedAt = acceptedAt;
    job->context.registry = state.registry;
    job->context.openSession = [t = job->ticket.get()] { return t->OpenSession(); };
    util::Logf("connection %d accepted from %s", id, peerText);
    added = state.registry->Add(id, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (!added) {
    ::close(fd);
    return;
  }
  if (!state.handshakes->LeastLoaded().Adopt(std::move(job))) {
    state.registry->Remove(id);  // never served: the connection is closed right away
    util::Logf("connection %d dropped: no event loop", id);
    ::close(fd);
  }
}

util::Result<void> serve(ssh_bind bind, const std::string& host, int64_t port, const ConnectionSettings& settings,
                         const StartOptions& options, Admission& admission) {
  auto listener = OpenListener(host, port);
  if (!listener) return std::unexpected(listener.error());
  const int listenFd = *listener;
  ssh_bind_set_fd(bind, listenFd);  // the bind closes it when freed
  const std::string address = fmt::sprintf("%s:%d", host, port);

  ConnectionRegistry registry;
  // A connection's key exchange and login run on a handshake loop; once it is granted a shell or
  // a command it moves to a play loop, which serves it to its end. The handshake threads keep
  // the normal priority: they take locks the play loops take too (the crypto library's, the
  // allocator's, the log's), and a handshake thread kept waiting while holding one stalls
  // players far more than its crypto would.
  LoopSet play;
  LoopSet handshakes;
  try {
    const int64_t playCount = options.loops > 0 ? options.loops : DefaultLoopCount();
    for (int64_t i = 0; i < playCount; ++i) {
      play.loops.push_back(std::make_unique<EventLoop>(settings, LoopOptions{{}, "uv-play"}));
    }
    HandOff toPlay = [&play](std::unique_ptr<Connection> connection) {
      const uint64_t id = connection->Id();
      if (!play.LeastLoaded().Adopt(std::move(connection))) util::Logf("connection %d dropped: no event loop", id);
    };
    const int64_t handshakeCount = options.handshakeLoops > 0 ? options.handshakeLoops : DefaultHandshakeLoopCount();
    for (int64_t i = 0; i < handshakeCount; ++i) {
      handshakes.loops.push_back(
          std::make_unique<EventLoop>(settings, LoopOptions{toPlay, "uv-handshake"}));
    }
  } catch (const std::exception& e) {
    return util::Fail(fmt::format("event loops: {}", e.what()));
  }
  const AcceptStop acceptStop(options.stop, listenFd);
  AnnounceListening(listenFd, port, options.onListening);

  AcceptState state;
  state.bind = bind;
  state.registry = &registry;
  state.handshakes = &handshakes;
  state.admission = &admission;
  SpareDescriptor spare;
  BurstLog acceptFailures;
  util::Result<void> result;
  Clock::duration pause{};
  while (!acceptStop.stopping()) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (acceptStop.stopping()) break;
      if (IsTemporaryAcceptError(err)) {
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          acceptFailures.Log(fmt::format("could not accept on {}: {}", address, ErrnoText(err)));
        }
        if (err == EMFILE || err == ENFILE) spare.RefuseOne(listenFd);
        pause = pause == Clock::duration{} ? Clock::duration(acceptPauseMin)
                                           : std::min<Clock::duration>(pause * 2, acceptPauseMax);
        if (err != EINTR) std::this_thread::sleep_for(pause);
        continue;
      }
      result = util::Fail(fmt::format("could not accept on {}: {}", address, ErrnoText(err)));
      break;
    }
    pause = {};
    try {
      acceptConnection(state, fd, peer);
    } catch (const std::exception& e) {  // an allocation failed: this connection alone is lost
      util::Logf("connection from %s dropped: %s", AddressText(peer), e.what());
    }
  }
  // Every player's terminal is restored; those that do not finish in time are cut off.
  registry.BeginStop();
  if (!registry.WaitEmptyUntil(Clock::now() + settings.stopGrace + std::chrono::milliseconds(500))) {
    registry.Abort();
  }
  registry.WaitEmpty();
  // Each loop's last connection is freed, its thread joined; the handshake loops first, for
  // they hand connections to the play loops.
  handshakes.loops.clear();
  play.loops.clear();
  return result;
}

}  // namespace

// Process-wide set-up, once: libssh initialised before any thread uses it, no SIGPIPE from
// a client that vanished mid-write, and the descriptor limit raised to what the system
// allows (the session ceiling is sized from it).
void PrepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    ssh_init();
    ::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

util::Result<void> Start(const std::string& host, int64_t port, StartOptions options) {
  PrepareProcess();
  // A provisioning failure is held and reported when the host key option is applied.
  const util::Result<void> provisioned = ProvisionHostKey(hostKeyFile);
  auto bind = buildServer(host, port, provisioned);
  if (!bind) return util::Fail(fmt::sprintf("could not create server: %s", bind.error().message));

  ConnectionSettings settings;
  settings.handshakeLimit = options.handshakeLimit;
  settings.keyExchangeLimit = options.keyExchangeLimit;
  settings.shellLimit = options.shellLimit;
  settings.maxQueuedBytes = options.maxQueuedBytes;
  settings.newModel = options.newModel;
  Admission own(FitLimits(ReadProcessLimits(), options.limits), PenaltyBook(options.penalties, options.penaltyExempt));
  Admission& admission = options.admission != nullptr ? *options.admission : own;
  if (!settings.newModel) return util::Fail("could not create server: no model for the connections");
  util::Logf("Starting SSH server on %s:%d", host, port);
  return serve(bind->get(), host, port, settings, options, admission);
}

}  // namespace umbervault::server
