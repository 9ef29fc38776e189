// libFuzzer entry for the seal and signature readers: every input goes through both.
#include <cstdlib>

#include "mwservice/seal/asn1/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mw::seal::SealFuzzOne(data, size)) std::abort();
  if (!mw::seal::SignatureFuzzOne(data, size)) std::abort();
  return 0;
}
