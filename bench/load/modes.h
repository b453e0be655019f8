// The load client's scenarios; each prints its figures (and "result" key=value lines for the
// tables) and returns the process exit status.
#pragma once

#include <string>

namespace uvload {

int soakMode(int port, int pid, int games, int idle, int seconds);
int memoryMode(int port, int pid, int players, int seconds);
int floodMode(int port, int pid, int sessions, int seconds, int parallel, int sources, const std::string& kex);

}  // namespace uvload
