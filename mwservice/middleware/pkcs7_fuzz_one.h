#pragma once
// One input through the signed-message reader and verification, checking what must hold for
// every input. Shared by the libFuzzer target and the mutation test.

#include <cstddef>
#include <cstdint>

namespace mw::middleware::pkcs7 {

// False when a property fails: a message that verifies verifies again with its own content
// given as the detached data, and answers the same content.
bool VerifyFuzzOne(const uint8_t* data, size_t size);

}  // namespace mw::middleware::pkcs7
