#pragma once
// The system's cryptographically secure random source.

#include "mwservice/crypto/crypto.h"

namespace mw::crypto {

Result<Bytes> RandomBytes(size_t n);

}  // namespace mw::crypto
