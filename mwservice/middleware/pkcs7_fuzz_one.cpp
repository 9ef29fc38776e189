#include "mwservice/middleware/pkcs7_fuzz_one.h"

#include "mwservice/middleware/pkcs7_verify.h"

namespace mw::middleware::pkcs7 {

bool VerifyFuzzOne(const uint8_t* data, size_t size) {
  const ByteView in(data, size);
  const bool allowNegative = size % 2 == 1;
  (void)ReadMessage(in);
  auto content = VerifyMessage(in, {}, allowNegative);
  if (!content) return true;
  if (content->empty()) return false;  // nothing verifies over empty data
  auto again = VerifyMessage(in, *content, allowNegative);
  return again && *again == *content;
}

}  // namespace mw::middleware::pkcs7
