// libFuzzer entry for the signed-message reader and Pkcs7Verify.
#include <cstdlib>

#include "mwservice/middleware/pkcs7_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mw::middleware::pkcs7::VerifyFuzzOne(data, size)) std::abort();
  return 0;
}
