#pragma once
// One input through the seal and signature readers, the printer and the checks, checking what
// must hold for every input. Shared by the libFuzzer target and the mutation tests.

#include <cstddef>
#include <cstdint>

namespace mw::seal::asn1 {

// False when a property fails: a seal that reads hands out bytes that read again as the same
// seal of the same format, printed alike.
bool SealFuzzOne(const uint8_t* data, size_t size);

// False when a property fails: a signature that reads names one of the four formats, reads
// again as that format alike, and answers its getters and checks without harm.
bool SignatureFuzzOne(const uint8_t* data, size_t size);

}  // namespace mw::seal::asn1
