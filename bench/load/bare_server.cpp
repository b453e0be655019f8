// uv_bare_server: the bare libssh peer the load figures are compared with. The same transport
// choices as the game server (own listening socket with a large backlog, TCP_NODELAY, an
// Ed25519 host key, no libssh configuration files, no wake-up while idle) but no model: any
// password or key is accepted, a pty and a shell get one static ~2 KB screen, and every chunk of
// key bytes gets a small write back. Connections are served by a few event-loop threads (one
// epoll set each, as many as the CPUs the process may run on, at most 8), or with
// UV_BARE_LOOPS=0 by a thread each (small stack), the game server's earlier model.
//
//   uv_bare_server PORT [SECONDS]
//       serves 127.0.0.1:PORT until SECONDS have passed (default 1800), then exits.
//   uv_bare_server --print-screen
//       writes the screen to standard output (the forced command of the OpenSSH peer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>
#include <thread>

#include "bare_screen.h"

namespace {

constexpr size_t stackBytes = size_t{256} << 10;  // thread mode: as the game server's connection threads had

// Per-connection state, owned by the connection's thread; the callbacks only record requests.
struct Conn {
  ssh_session session = nullptr;
  ssh_event event = nullptr;  // loop mode: this session alone, polled when epoll says so
  bool kexDone = false;
  bool sentScreen = false;
  uint32_t watched = 0;       // loop mode: the epoll events asked for
  ssh_channel channel = nullptr;
  bool authenticated = false;
  bool pty = false;
  bool shell = false;
  bool closed = false;
  size_t pendingEchoes = 0;  // key chunks not yet answered
  ssh_server_callbacks_struct serverCb{};
  ssh_channel_callbacks_struct channelCb{};
};

int onPassword(ssh_session, const char*, const char*, void* u) {
  static_cast<Conn*>(u)->authenticated = true;
  return SSH_AUTH_SUCCESS;
}

int onPubkey(ssh_session, const char*, ssh_key, char state, void* u) {
  if (state == SSH_PUBLICKEY_STATE_VALID) static_cast<Conn*>(u)->authenticated = true;
  return (state == SSH_PUBLICKEY_STATE_NONE || state == SSH_PUBLICKEY_STATE_VALID) ? SSH_AUTH_SUCCESS
                                                                                     : SSH_AUTH_DENIED;
}

int onPty(ssh_session, ssh_channel, const char*, int, int, int, int, void* u) {
  static_cast<Conn*>(u)->pty = true;
  return 0;
}

int onShell(ssh_session, ssh_channel, void* u) {
  static_cast<Conn*>(u)->shell = true;
  return 0;
}

int onData(ssh_session, ssh_channel, void*, uint32_t len, int, void* u) {
  ++static_cast<Conn*>(u)->pendingEchoes;
  return static_cast<int>(len);
}

void onClose(ssh_session, ssh_channel, void* u) { static_cast<Conn*>(u)->closed = true; }

ssh_channel onChannelOpen(ssh_session s, void* u) {
  auto* c = static_cast<Conn*>(u);
  if (!c->authenticated || c->channel != nullptr) return nullptr;
  c->channel = ssh_channel_new(s);
  if (c->channel != nullptr) ssh_set_channel_callbacks(c->channel, &c->channelCb);
  return c->channel;
}

bool gone(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

void setCallbacks(Conn& c) {
  ssh_callbacks_init(&c.serverCb);
  c.serverCb.userdata = &c;
  c.serverCb.auth_password_function = onPassword;
  c.serverCb.auth_pubkey_function = onPubkey;
  c.serverCb.channel_open_request_session_function = onChannelOpen;
  ssh_callbacks_init(&c.channelCb);
  c.channelCb.userdata = &c;
  c.channelCb.channel_pty_request_function = onPty;
  c.channelCb.channel_shell_request_function = onShell;
  c.channelCb.channel_data_function = onData;
  c.channelCb.channel_close_function = onClose;
  ssh_set_server_callbacks(c.session, &c.serverCb);
}

void serve(Conn& c) {
  setCallbacks(c);
  if (ssh_handle_key_exchange(c.session) != SSH_OK) return;
  ssh_set_auth_methods(c.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
  ssh_set_blocking(c.session, 0);
  ssh_event event = ssh_event_new();
  if (event == nullptr) return;
  ssh_event_add_session(event, c.session);
  bool sentScreen = false;
  while (!gone(c.session) && !c.closed) {
    if (c.shell && c.pty && !sentScreen) {
      sentScreen = true;
      ssh_channel_write(c.channel, bareScreen.data(), static_cast<uint32_t>(bareScreen.size()));
    }
    for (; sentScreen && c.pendingEchoes > 0; --c.pendingEchoes) {
      ssh_channel_write(c.channel, bareEcho.data(), static_cast<uint32_t>(bareEcho.size()));
    }
    if (ssh_event_dopoll(event, -1) == SSH_ERROR) break;
  }
  ssh_event_remove_session(event, c.session);
  ssh_event_free(event);
  if (c.channel != nullptr) ssh_channel_free(c.channel);
}

// --- thread mode

void* connectionMain(void* arg) {
  std::unique_ptr<Conn> c(static_cast<Conn*>(arg));
  serve(*c);
  ssh_disconnect(c->session);
  ssh_free(c->session);
  return nullptr;
}

// --- loop mode

struct Loop {
  int epoll = -1;
  int wake = -1;  // eventfd: new connections wait in incoming
  std::mutex mu;
  std::vector<Conn*> incoming;  // guarded by mu
};

void closeConn(Loop& loop, Conn* c) {
  ::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, ssh_get_fd(c->session), nullptr);
  if (c->event != nullptr) {
    ssh_event_remove_session(c->event, c->session);
    ssh_event_free(c->event);
  }
  if (c->channel != nullptr) ssh_channel_free(c->channel);
  ssh_disconnect(c->session);
  ssh_free(c->session);
  delete c;
}

// Runs what the connection's new events allow; false when it is over.
bool step(Conn* c) {
  if (!c->kexDone) {
    const int rc = ssh_handle_key_exchange(c->session);
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) return false;
    c->kexDone = true;
    ssh_set_auth_methods(c->session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
  }
  if (gone(c->session) || c->closed) return false;
  if (c->shell && c->pty && !c->sentScreen) {
    c->sentScreen = true;
    ssh_channel_write(c->channel, bareScreen.data(), static_cast<uint32_t>(bareScreen.size()));
  }
  for (; c->sentScreen && c->pendingEchoes > 0; --c->pendingEchoes) {
    ssh_channel_write(c->channel, bareEcho.data(), static_cast<uint32_t>(bareEcho.size()));
  }
  return !gone(c->session);
}

// Asks epoll for writability only while libssh holds bytes the socket did not take.
void rearm(Loop& loop, Conn* c) {
  const uint32_t want = EPOLLIN | ((ssh_get_poll_flags(c->session) & SSH_WRITE_PENDING) != 0 ? EPOLLOUT : 0u);
  if (want == c->watched) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.ptr = c;
  ::epoll_ctl(loop.epoll, c->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, ssh_get_fd(c->session), &ev);
  c->watched = want;
}

void adopt(Loop& loop, Conn* c) {
  setCallbacks(*c);
  ssh_set_blocking(c->session, 0);
  c->event = ssh_event_new();
  // The session has a poll context to move into the event only once the key exchange began.
  if (c->event == nullptr || !step(c) || ssh_event_add_session(c->event, c->session) != SSH_OK) {
    closeConn(loop, c);
    return;
  }
  rearm(loop, c);
}

void runLoop(Loop& loop) {
  epoll_event events[256];
  for (;;) {
    const int n = ::epoll_wait(loop.epoll, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(loop.wake, &count, sizeof count);
        std::vector<Conn*> taken;
        {
          std::scoped_lock lock(loop.mu);
          taken.swap(loop.incoming);
        }
        for (Conn* c : taken) adopt(loop, c);
        continue;
      }
      auto* c = static_cast<Conn*>(events[i].data.ptr);
      ssh_event_dopoll(c->event, 0);
      if (!step(c)) {
        closeConn(loop, c);
        continue;
      }
      rearm(loop, c);
    }
  }
}

int loopCount() {
  if (const char* v = std::getenv("UV_BARE_LOOPS"); v != nullptr) return std::clamp(std::atoi(v), 0, 64);
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cpus, 1, 8);
}

int openListener(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: uv_bare_server PORT [SECONDS]\n", stderr);
    return 2;
  }
  if (std::string_view(argv[1]) == "--print-screen") {
    std::fwrite(bareScreen.data(), 1, bareScreen.size(), stdout);
    return 0;
  }
  const int port = std::atoi(argv[1]);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 1800;
  ssh_init();
  ::signal(SIGPIPE, SIG_IGN);

  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    std::fputs("cannot generate host key\n", stderr);
    return 1;
  }
  ssh_bind bind = ssh_bind_new();
  const bool no = false;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);  // the bind owns it now
  const int listenFd = openListener(port);
  if (listenFd < 0) {
    std::perror("listen");
    return 1;
  }
  ssh_bind_set_fd(bind, listenFd);

  // Bounded life: a watchdog ends the process once the time is up.
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);
  }).detach();
  const int loops = loopCount();
  std::vector<std::unique_ptr<Loop>> loopSet;
  for (int i = 0; i < loops; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &ev);
    std::thread([l = loop.get()] { runLoop(*l); }).detach();
    loopSet.push_back(std::move(loop));
  }
  size_t nextLoop = 0;
  if (loops > 0) {
    std::printf("bare libssh server on 127.0.0.1:%d (%d event loops)\n", port, loops);
  } else {
    std::printf("bare libssh server on 127.0.0.1:%d (a thread per connection)\n", port);
  }
  std::fflush(stdout);

  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::perror("accept");
      return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->session = ssh_new();
    ssh_options_set(c->session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_bind_accept_fd(bind, c->session, fd) != SSH_OK) {
      ssh_free(c->session);
      continue;
    }
    if (loops > 0) {
      Loop& loop = *loopSet[nextLoop++ % loopSet.size()];
      {
        std::scoped_lock lock(loop.mu);
        loop.incoming.push_back(c.release());
      }
      const uint64_t one64 = 1;
      [[maybe_unused]] const ssize_t w = ::write(loop.wake, &one64, sizeof one64);
      continue;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, connectionMain, c.get()) == 0) {
      [[maybe_unused]] Conn* running = c.release();
    } else {
      ssh_disconnect(c->session);
      ssh_free(c->session);
    }
    pthread_attr_destroy(&attr);
  }
}
