// libFuzzer entry for the DER codec.
#include <cstdlib>

#include "mwservice/common/der/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mw::common::der::FuzzOne(data, size)) std::abort();
  return 0;
}
