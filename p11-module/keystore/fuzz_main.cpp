// libFuzzer entry for the readers of caller blobs.
#include <cstdlib>

#include "p11-module/keystore/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!p11::keystore::FuzzOne(data, size)) std::abort();
  return 0;
}
