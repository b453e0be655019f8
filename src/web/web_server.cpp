#include "web/web_server.h"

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
#include "server/loop_set.h"
#include "server/peer_address.h"
#include "util/log.h"
#include "web/static_assets.h"

namespace umbervault::web {
namespace {

using Clock = std::chrono::steady_clock;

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
  server::LoopSet loops;
  try {
    const int64_t count = options.loops > 0 ? options.loops : server::DefaultLoopCount();
    for (int64_t i = 0; i < count; ++i) loops.loops.push_back(std::make_unique<server::EventLoop>(unused));
  } catch (const std::exception& e) {
    ::close(listenFd);
    return util::Fail(fmt::format("event loops: {}", e.what()));
  }
  const server::AcceptStop acceptStop(options.stop, listenFd);
  server::AnnounceListening(listenFd, port, options.onListening);

  server::BurstLog refusals;
  server::BurstLog acceptFailures;
  uint64_t nextId = 1;
  util::Result<void> result;
  Clock::duration pause{};
  while (!acceptStop.stopping()) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (acceptStop.stopping()) break;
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
      const std::string source = server::AddressText(peer);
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
      job->peer = server::PeerText(peer);
      job->acceptedAt = Clock::now();
      job->registry = &registry;
      util::Logf("%s %d accepted from %s", webConnectionWord, job->id, job->peer);
      if (!registry.Add(job->id, fd)) {
        job->registry = nullptr;
        continue;  // stopping: the job closes the socket
      }
      const uint64_t id = job->id;
      const bool adopted = loops.LeastLoaded().AdoptClient(id, [job, &settings](int epollFd, uint64_t tag) {
        return std::make_unique<WebConnection>(*job, settings, epollFd, tag);
      });
      if (!adopted) util::Logf("%s %d dropped: no event loop", webConnectionWord, id);
    } catch (const std::exception& e) {  // an allocation failed: this connection alone is lost
      util::Logf("%s from %s dropped: %s", webConnectionWord, server::AddressText(peer), e.what());
    }
  }
  registry.BeginStop();
  if (!registry.WaitEmptyUntil(Clock::now() + settings.stopGrace + std::chrono::milliseconds(500))) registry.Abort();
  registry.WaitEmpty();
  loops.loops.clear();
  ::close(listenFd);
  return result;
}

}  // namespace umbervault::web
