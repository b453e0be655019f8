#include "server/ssh_server.h"

#include <pthread.h>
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
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "server/connection_registry.h"
#include "server/host_key.h"
#include "server/listener.h"
#include "server/ssh_handles.h"
#include "ui/model.h"
#include "ui/spectator_model.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using Clock = std::chrono::steady_clock;

// Stack of a connection thread: libssh's handshake and the screens need far less; the
// sanitizers need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t connectionStackBytes = size_t{1} << 20;
#else
constexpr size_t connectionStackBytes = size_t{256} << 10;
#endif

constexpr auto acceptPauseMin = std::chrono::milliseconds(5);
constexpr auto acceptPauseMax = std::chrono::seconds(1);

// Process-wide set-up, once: libssh initialised before any thread uses it, no SIGPIPE from
// a client that vanished mid-write, and the descriptor limit raised to what the system
// allows (two descriptors per connection are needed at most).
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

std::string lowerErrno(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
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

struct ConnectionJob {
  SessionHandle session;
  uint64_t id = 0;
  Clock::time_point acceptedAt;
  const ConnectionSettings* settings = nullptr;
  ConnectionRegistry* registry = nullptr;
};

void* connectionMain(void* arg) {
  ConnectionRegistry* registry = nullptr;
  {
    std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(arg));
    registry = job->registry;
    ServeConnection(job->session.get(), *job->settings, job->acceptedAt);
    registry->Remove(job->id);  // out of the registry before the socket closes
    ssh_disconnect(job->session.get());
  }
  registry->Exited(pthread_self());  // the last act: the registry joins this thread
  return nullptr;
}

// Hands an accepted socket to libssh and to a new connection thread.
void acceptConnection(ssh_bind bind, int fd, uint64_t id, const ConnectionSettings& settings,
                      ConnectionRegistry& registry) {
  const auto acceptedAt = Clock::now();
  TuneAcceptedSocket(fd);
  SessionHandle session(ssh_new());
  if (!session) {
    ::close(fd);
    return;
  }
  const bool processConfig = false;
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  if (ssh_bind_accept_fd(bind, session.get(), fd) != SSH_OK) {
    if (ssh_get_fd(session.get()) != fd) ::close(fd);  // else the session closes it
    return;
  }
  if (!registry.Add(id, fd)) return;
  auto job = std::make_unique<ConnectionJob>(ConnectionJob{std::move(session), id, acceptedAt, &settings, &registry});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, connectionStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, connectionMain, job.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    registry.NeverStarted(id);  // no thread: the connection is closed right away
    return;
  }
  [[maybe_unused]] ConnectionJob* running = job.release();  // the thread owns it
}

util::Result<void> serve(ssh_bind bind, const std::string& host, int64_t port, const ConnectionSettings& settings,
                         const StartOptions& options) {
  auto listener = OpenListener(host, port);
  if (!listener) return std::unexpected(listener.error());
  const int listenFd = *listener;
  ssh_bind_set_fd(bind, listenFd);  // the bind closes it when freed
  const std::string address = fmt::sprintf("%s:%d", host, port);

  ConnectionRegistry registry;
  std::atomic<bool> stopping{false};
  const std::stop_callback onStop(options.stop, [&] {
    stopping = true;
    registry.Stop();
    ::shutdown(listenFd, SHUT_RDWR);  // wakes accept()
  });
  if (options.onListening) {
    auto bound = BoundPort(listenFd);
    options.onListening(bound ? *bound : port);
  }

  util::Result<void> result;
  uint64_t nextId = 1;
  Clock::duration pause{};
  while (!stopping) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (stopping) break;
      if (IsTemporaryAcceptError(err)) {
        pause = pause == Clock::duration{} ? Clock::duration(acceptPauseMin)
                                           : std::min<Clock::duration>(pause * 2, acceptPauseMax);
        if (err != EINTR) std::this_thread::sleep_for(pause);
        continue;
      }
      result = util::Fail(fmt::format("accept tcp {}: {}", address, lowerErrno(err)));
      break;
    }
    pause = {};
    acceptConnection(bind, fd, nextId++, settings, registry);
  }
  registry.Stop();
  registry.WaitEmpty();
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
  settings.newModel = options.newModel;
  if (!settings.newModel) {
    // The user name "watch" is a spectator's entrance; every other name plays.
    settings.newModel = [&lobby, &db](const ClientInfo& client) -> std::unique_ptr<tui::Model> {
      if (client.User == "watch") return ui::NewSpectatorModel(client.Width, client.Height, &lobby, &db);
      return ui::NewModel(client.Width, client.Height, client.Fingerprint, &lobby, &db);
    };
  }
  util::Logf("Starting SSH server on %s:%d", host, port);
  return serve(bind->get(), host, port, settings, options);
}

}  // namespace umbervault::server
