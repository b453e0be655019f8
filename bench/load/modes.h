// The load client's scenarios; each prints its figures (and "result" key=value lines for the
// tables) and returns the process exit status.
#pragma once

#include <string>

namespace uvload {

int soakMode(int port, int pid, int games, int idle, int seconds);
int memoryMode(int port, int pid, int players, int seconds);
// BYSTANDERS sessions type in the lobby for SECONDS, quiet, then again while NEW_KEYS sessions
// with keys of their own press Enter on the title at once (profile_run.cpp). bare: the server
// is the bare peer (one screen that echoes every key).
int profilesMode(int port, int pid, int bystanders, int seconds, int newKeys, bool bare);
int pasteMode(int port, int pid, int sessions, int seconds, bool lobby);
int roomFloodMode(int port, int pid, int addresses, int seconds, int parallel);
int floodMode(int port, int pid, int sessions, int seconds, int parallel, int sources, const std::string& kex);

}  // namespace uvload
