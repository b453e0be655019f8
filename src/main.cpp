// Process entry: prepares "data", opens the store, creates the lobby and serves SSH on :2222.
#include <cstdio>

int main() {
  std::fputs("umbervault: the SSH server is not built yet\n", stderr);
  return 1;
}
