// The load client's side of an SSH session: log in, open a shell with a pty, read with
// time limits. Every call is bounded in time; a Session is used by one thread at a time.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace uvload {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr std::string_view titleText = "[Enter] Start";
// The result screen's key help: the party fell (or won) and the fight is over.
inline constexpr std::string_view resultText = "Return to Lobby";
// The lobby's last line: with many rooms listed its top rows are cut off.
inline constexpr std::string_view lobbyText = "[C] Create Room";

// The spectator's list of games, its first screen.
inline constexpr std::string_view watchListText = "Watch a Game";

// The SSH user of every session: UV_LOAD_USER, or "root" (a player). "watch" is a spectator.
std::string loginUser();
// The text that shows a session's first screen has arrived: the title, or the watch list.
std::string_view firstScreenText();

double msSince(Clock::time_point t);

// One load process of several that drive the same server together (UV_LOAD_SHARD=i/K,
// UV_LOAD_SYNC=DIR): each has its own libssh and its own locks, so that the load client is
// not the bottleneck at thousands of sessions. Their press windows start together (see
// runPresses) and each leaves its raw figures in DIR for merge_shards.py.
struct Shard {
  int index = 0;
  int count = 1;
  std::string syncDir;  // empty: a lone load process
};
Shard currentShard();

struct Session {
  ssh_session s = nullptr;
  ssh_channel ch = nullptr;
  size_t received = 0;  // channel bytes read so far
  bool sawResult = false;  // the game's result screen came (its keys then draw nothing)
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
};

// The next client source address in 127.0.0.0/8 (127.1.x.y, in turn over 60,000 addresses),
// so that a server's per-address limit on connections still in their handshake meets the
// traffic of many players, not of one.
std::string nextSourceAddress();

// Logs in (with key when given, else UV_LOAD_KEY=FILE: with that private key, else the empty
// password) and opens a shell with a pty of cols x rows, from source (empty:
// nextSourceAddress()); nullptr on failure.
std::unique_ptr<Session> open(int port, int cols = 100, int rows = 30, ssh_key key = nullptr,
                              const std::string& source = "");

// One read of whatever arrives within ms; appends to got. -1: the channel failed or closed.
int readSome(Session& x, std::string& got, int ms);

// Reads until text has been seen (or any byte when text is empty); false after limit.
bool readUntil(Session& x, std::string_view text, std::string* seen = nullptr, milliseconds limit = milliseconds(10000));

// Reads until nothing has arrived for quietMs (at most limitMs in all); false when the channel failed.
bool drainQuiet(Session& x, int quietMs, int limitMs, std::string* seen = nullptr);

// Reads until the server closes the channel; false when it is still open after limit.
bool readUntilClosed(Session& x, milliseconds limit);

// The text of a terminal byte stream with its escape sequences removed.
std::string stripEscapes(std::string_view in);

double percentile(std::vector<double> v, double p);

}  // namespace uvload
