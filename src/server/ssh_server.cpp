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
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "server/burst_log.h"
#include "server/connection_registry.h"
#include "server/error_text.h"
#include "server/event_loop.h"
#include "server/host_key.h"
#include "server/listener.h"
#include "server/ssh_handles.h"
#include "ui/model.h"
#include "ui/watch_model.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto acceptPauseMin = std::chrono::milliseconds(5);
constexpr auto acceptPauseMax = std::chrono::seconds(1);

// Process-wide set-up, once: libssh initialised before any thread uses it, no SIGPIPE from
// a client that vanished mid-write, and the descriptor limit raised to what the system
// allows (the session ceiling is sized from it).
void prepareProcess() {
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

// Applies the server's options in order; the first failing one ends creation.
util::Result<BindHandle> buildServer(const std::string& host, int64_t port, const util::Result<void>& provisioned) {
  BindHandle bind(ssh_bind_new());
  if (!bind) return util::Fail("out of memory");
  // Behaviour comes from this code alone: no system-wide server configuration file.
  const bool processConfig = false;
  if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK) {
    return util::Fail(ssh_get_error(bind.get()));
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

std::string addressText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  }
  return host;
}

int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

struct AcceptState {
  ssh_bind bind = nullptr;
  ConnectionRegistry* registry = nullptr;
  std::vector<std::unique_ptr<EventLoop>>* loops = nullptr;
  size_t nextLoop = 0;  // where the search for the least loaded loop starts
  Admission* admission = nullptr;
  BurstLog refusals;
  uint64_t nextId = 1;
};

// The loop with the fewest connections (ties go round).
EventLoop& leastLoaded(AcceptState& state) {
  auto& loops = *state.loops;
  size_t best = state.nextLoop % loops.size();
  for (size_t k = 1; k < loops.size(); ++k) {
    const size_t i = (state.nextLoop + k) % loops.size();
    if (loops[i]->Load() < loops[best]->Load()) best = i;
  }
  state.nextLoop = best + 1;
  return *loops[best];
}

// Admits an accepted socket (or closes it at once) and hands it to libssh and to an event
// loop.
void acceptConnection(AcceptState& state, int fd, const sockaddr_storage& peer) {
  const std::string source = addressText(peer);
  if (auto refused = state.admission->Admit(source)) {
    ::close(fd);
    state.refusals.Log(fmt::format("connection from {} refused: {}", source, *refused));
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
    const std::string peerText = peer.ss_family == AF_INET6 ? fmt::format("[{}]:{}", source, portOf(peer))
                                                            : fmt::format("{}:{}", source, portOf(peer));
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
  if (!leastLoaded(state).Adopt(std::move(job))) {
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
  // Every connection is served by one of these threads, from its key exchange to its end.
  std::vector<std::unique_ptr<EventLoop>> loops;
  try {
    const int64_t count = options.loops > 0 ? options.loops : DefaultLoopCount();
    for (int64_t i = 0; i < count; ++i) loops.push_back(std::make_unique<EventLoop>(settings));
  } catch (const std::exception& e) {
    return util::Fail(fmt::format("event loops: {}", e.what()));
  }
  std::atomic<bool> stopping{false};
  const std::stop_callback onStop(options.stop, [&] {
    stopping = true;
    ::shutdown(listenFd, SHUT_RDWR);  // wakes accept()
  });
  if (options.onListening) {
    auto bound = BoundPort(listenFd);
    options.onListening(bound ? *bound : port);
  }

  AcceptState state;
  state.bind = bind;
  state.registry = &registry;
  state.loops = &loops;
  state.admission = &admission;
  SpareDescriptor spare;
  BurstLog acceptFailures;
  util::Result<void> result;
  Clock::duration pause{};
  while (!stopping) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (stopping) break;
      if (IsTemporaryAcceptError(err)) {
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          acceptFailures.Log(fmt::format("accept tcp {}: {}", address, ErrnoText(err)));
        }
        if (err == EMFILE || err == ENFILE) spare.RefuseOne(listenFd);
        pause = pause == Clock::duration{} ? Clock::duration(acceptPauseMin)
                                           : std::min<Clock::duration>(pause * 2, acceptPauseMax);
        if (err != EINTR) std::this_thread::sleep_for(pause);
        continue;
      }
      result = util::Fail(fmt::format("accept tcp {}: {}", address, ErrnoText(err)));
      break;
    }
    pause = {};
    try {
      acceptConnection(state, fd, peer);
    } catch (const std::exception& e) {  // an allocation failed: this connection alone is lost
      util::Logf("connection from %s dropped: %s", addressText(peer), e.what());
    }
  }
  // Every player's terminal is restored; those that do not finish in time are cut off.
  registry.BeginStop();
  if (!registry.WaitEmptyUntil(Clock::now() + settings.stopGrace + std::chrono::milliseconds(500))) {
    registry.Abort();
  }
  registry.WaitEmpty();
  loops.clear();  // each loop's last connection is freed, its thread joined
  return result;
}

}  // namespace

util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db) {
  return Start(host, port, lobby, db, StartOptions{});
}

util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db,
                         StartOptions options) {
  prepareProcess();
  // A provisioning failure is held and reported when the host key option is applied.
  const util::Result<void> provisioned = ProvisionHostKey(hostKeyFile);
  auto bind = buildServer(host, port, provisioned);
  if (!bind) return util::Fail(fmt::sprintf("could not create server: %s", bind.error().message));

  ConnectionSettings settings;
  settings.handshakeLimit = options.handshakeLimit;
  settings.keyExchangeLimit = options.keyExchangeLimit;
  settings.maxQueuedBytes = options.maxQueuedBytes;
  settings.newModel = options.newModel;
  Limits limits = options.limits;
  if (limits.sessions <= 0) limits.sessions = SessionCeiling(ReadProcessLimits(), limits);
  Admission own(limits);
  Admission& admission = options.admission != nullptr ? *options.admission : own;
  if (!settings.newModel) {
    // The user name "watch" is a spectator's entrance; every other name plays.
    settings.newModel = [&lobby, &db](const ClientInfo& client) -> std::unique_ptr<tui::Model> {
      if (client.User == "watch") return ui::NewSpectatorModel(client.Width, client.Height, &lobby, &db);
      return ui::NewModel(client.Width, client.Height, client.Fingerprint, &lobby, &db);
    };
  }
  util::Logf("Starting SSH server on %s:%d", host, port);
  return serve(bind->get(), host, port, settings, options, admission);
}

}  // namespace umbervault::server
