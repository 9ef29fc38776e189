// The bare echo server as a program of its own, for benchmarks that time the installed
// service from outside: the same websocket layer and I/O threads, every message sent straight
// back. Prints its port on a line of standard output and serves until standard input closes.
#include <unistd.h>

#include <cstdio>

#include "bench/bare_echo.h"

int main() {
  mw::ws::IoPool pool(2);
  {
    mw::bench::BareEcho echo(pool);
    if (echo.Port() == 0) return 1;
    std::printf("%u\n", static_cast<unsigned>(echo.Port()));
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
  }
  pool.Stop();
  return 0;
}
