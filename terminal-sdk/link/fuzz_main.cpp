// libFuzzer entry for the readers of what a terminal sends.
#include <cstdlib>

#include "terminal-sdk/link/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!sdk::FuzzOne(data, size)) std::abort();
  return 0;
}
