// The load client's scenarios; each prints its figures (and "result" key=value lines for the
// tables) and returns the process exit status.
#pragma once

namespace uvload {

int soakMode(int port, int pid, int games, int idle, int seconds);
int memoryMode(int port, int pid, int players, int seconds);
int roomFloodMode(int port, int pid, int addresses, int seconds, int parallel);

}  // namespace uvload
