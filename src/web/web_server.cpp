#include "web/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "server/burst_log.h"
#include "server/connection_registry.h"
#include "server/error_text.h"
#include "server/event_loop.h"
#include "server/listener.h"
#include "util/log.h"
#include "web/static_assets.h"

namespace umbervault::web {
namespace {

using Clock = std::chrono::steady_clock;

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

// The loop with the fewest connections.
server::EventLoop& leastLoaded(std::vector<std::unique_ptr<server::EventLoop>>& loops, size_t& next) {
  size_t best = next % loops.size();
  for (size_t k = 1; k < loops.size(); ++k) {
    const size_t i = (next + k) % loops.size();
    if (loops[i]->Load() < loops[best]->Load()) best = i;
  }
  next = best + 1;
  return *loops[best];
}

}  // namespace

util::Result<void> Serve(const std::string& host, int64_t port, WebOptions options) {
  const std::string dir = options.assetsDir.empty() ? DefaultAssetsDir() : options.assetsDir;
  if (dir.empty()) return util::Fail("could not start web server: no web assets folder beside the binary");
  auto assets = StaticAssets::Load(dir);
  if (!assets) return util::Fail(fmt::sprintf("could not start web server: %s", assets.error().message));
  WebSettings settings = options.settings;
  settings.newModel = options.newModel;
  settings.assets = &*assets;
  server::Admission own(server::FitLimits(server::ReadProcessLimits(), options.limits));
  server::Admission& admission = options.admission != nullptr ? *options.admission : own;

  util::Logf("Starting web server on %s:%d", host, port);
  auto listener = server::OpenListener(host, port);
  if (!listener) return std::unexpected(listener.error());
  const int listenFd = *listener;
  const std::string address = fmt::sprintf("%s:%d", host, port);

  server::ConnectionRegistry registry;
  // The loops step WebConnections only; their SSH settings are never read.
  const server::ConnectionSettings unused;
  std::vector<std::unique_ptr<server::EventLoop>> loops;
  try {
    const int64_t count = options.loops > 0 ? options.loops : server::DefaultLoopCount();
    for (int64_t i = 0; i < count; ++i) loops.push_back(std::make_unique<server::EventLoop>(unused));
  } catch (const std::exception& e) {
    ::close(listenFd);
    return util::Fail(fmt::format("event loops: {}", e.what()));
  }
  std::atomic<bool> stopping{false};
  const std::stop_callback onStop(options.stop, [&] {
    stopping = true;
    ::shutdown(listenFd, SHUT_RDWR);  // wakes accept()
  });
  if (options.onListening) {
    auto bound = server::BoundPort(listenFd);
    options.onListening(bound ? *bound : port);
  }

  server::BurstLog refusals;
  server::BurstLog acceptFailures;
  uint64_t nextId = 1;
  size_t nextLoop = 0;
  util::Result<void> result;
  Clock::duration pause{};
  while (!stopping) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (stopping) break;
      if (server::IsTemporaryAcceptError(err)) {
        if (err != EINTR) acceptFailures.Log(fmt::format("could not accept on {}: {}", address, server::ErrnoText(err)));
        pause = pause == Clock::duration{} ? Clock::duration(std::chrono::milliseconds(5))
                                           : std::min<Clock::duration>(pause * 2, std::chrono::seconds(1));
        if (err != EINTR) std::this_thread::sleep_for(pause);
        continue;
      }
      result = util::Fail(fmt::format("could not accept on {}: {}", address, server::ErrnoText(err)));
      break;
    }
    pause = {};
    try {
      const std::string source = addressText(peer);
      if (auto refused = admission.Admit(source)) {
        ::close(fd);
        if (refused->penalty) util::Log(*refused->penalty);
        if (!refused->quiet) refusals.Log(fmt::format("{} from {} refused: {}", webConnectionWord, source, refused->reason));
        continue;
      }
      server::TuneAcceptedSocket(fd);
      auto job = std::make_shared<WebJob>();
      job->ticket = std::make_unique<server::AdmissionTicket>(admission, source);
      job->fd = fd;
      job->id = nextId++;
      job->peer = peer.ss_family == AF_INET6 ? fmt::format("[{}]:{}", source, portOf(peer))
                                             : fmt::format("{}:{}", source, portOf(peer));
      job->acceptedAt = Clock::now();
      job->registry = &registry;
      util::Logf("%s %d accepted from %s", webConnectionWord, job->id, job->peer);
      if (!registry.Add(job->id, fd)) {
        job->registry = nullptr;
        continue;  // stopping: the job closes the socket
      }
      const uint64_t id = job->id;
      const bool adopted = leastLoaded(loops, nextLoop).AdoptClient(id, [job, &settings](int epollFd, uint64_t tag) {
        return std::make_unique<WebConnection>(*job, settings, epollFd, tag);
      });
      if (!adopted) util::Logf("%s %d dropped: no event loop", webConnectionWord, id);
    } catch (const std::exception& e) {  // an allocation failed: this connection alone is lost
      util::Logf("%s from %s dropped: %s", webConnectionWord, addressText(peer), e.what());
    }
  }
  registry.BeginStop();
  if (!registry.WaitEmptyUntil(Clock::now() + settings.stopGrace + std::chrono::milliseconds(500))) registry.Abort();
  registry.WaitEmpty();
  loops.clear();
  ::close(listenFd);
  return result;
}

}  // namespace umbervault::web
