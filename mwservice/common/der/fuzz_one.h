#pragma once
// One input through the BER reader, the DER reader and the writer, checking what must hold for
// every input. Shared by the libFuzzer target and the mutation test.

#include <cstddef>
#include <cstdint>

namespace mw::common::der {

// False when a property fails: the DER of an accepted input reads back as itself, and walking it
// element by element and writing it again gives the same bytes.
bool FuzzOne(const uint8_t* data, size_t size);

}  // namespace mw::common::der
