#pragma once
// One input through ParseSeal, the printer and the signature checks, checking what must hold for
// every input. Shared by the libFuzzer target and the mutation test.

#include <cstddef>
#include <cstdint>

namespace mw::seal {

// False when a property fails: a seal that reads hands out bytes that read again as the same
// seal of the same format, printed alike.
bool SealFuzzOne(const uint8_t* data, size_t size);

}  // namespace mw::seal
