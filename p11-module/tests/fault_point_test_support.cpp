// The fault points of the module's test build: ZAVRO_P11_FAULT names a point and
// ZAVRO_P11_FAULT_SKIP how many of its passes go by before the process is killed there.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "p11-module/store/fault_point.h"

namespace p11::store {

void FaultPoint(const char* name) {
  static int passes = 0;
  const char* want = std::getenv("ZAVRO_P11_FAULT");
  if (!want || std::strcmp(want, name) != 0) return;
  const char* skip = std::getenv("ZAVRO_P11_FAULT_SKIP");
  if (passes++ < (skip ? std::atoi(skip) : 0)) return;
  ::raise(SIGKILL);
}

}  // namespace p11::store
