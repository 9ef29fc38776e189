// libFuzzer entry for the seal and signature readers: every input goes through both.
#include <cstdlib>

#include "mwservice/seal/asn1/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mw::seal::asn1::SealFuzzOne(data, size)) std::abort();
  if (!mw::seal::asn1::SignatureFuzzOne(data, size)) std::abort();
  return 0;
}
