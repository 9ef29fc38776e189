#pragma once
// One input through the readers of caller blobs, checking what must hold for any input.

#include <cstddef>
#include <cstdint>

namespace p11::keystore {

// False when a property is broken.
bool FuzzOne(const uint8_t* data, size_t size);

}  // namespace p11::keystore
