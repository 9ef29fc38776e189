#include "mwservice/crypto/random.h"

#include <openssl/rand.h>

#include "mwservice/crypto/ossl.h"

namespace mw::crypto {

Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    return Fail(std::string("random: ") + ossl::LastError("no random bytes"));
  }
  return out;
}

}  // namespace mw::crypto
