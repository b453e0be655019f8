// PtySsh: the real OpenSSH client (`ssh -tt`) run in a pseudo-terminal of a given size, its
// output read through a libvterm screen, so tests see what a player sees. Waits take
// deadlines. The client is killed (if still running) when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "e2e/pty_client.h"

namespace umbervault::testing {

// The arguments of an OpenSSH login to 127.0.0.1:port with the given key (no agent, no config,
// no host check), then extra, then the destination user@127.0.0.1.
inline std::vector<std::string> OpenSshArgs(int64_t port, const std::string& keyPath,
                                            const std::vector<std::string>& extra = {},
                                            const std::string& user = "player") {
  std::vector<std::string> args = {"ssh", "-tt", "-p", std::to_string(port), "-F", "/dev/null",
                                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                   "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-o", "IdentityAgent=none",
                                   "-o", "IdentitiesOnly=yes", "-i", keyPath};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(user + "@127.0.0.1");
  return args;
}

class PtySsh : public PtyClient {
 public:
  PtySsh(int64_t port, const std::string& keyPath, int width, int height, std::vector<std::string> extra = {})
      : PtyClient(OpenSshArgs(port, keyPath, extra), width, height) {}
};

}  // namespace umbervault::testing
