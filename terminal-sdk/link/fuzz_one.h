#pragma once
// One input through the readers of what a terminal sends: the HID receiver (the input as
// report bodies, files included), the TCP packet reader and the JSON readers. Shared by the
// libFuzzer target and the mutation test.

#include <cstddef>
#include <cstdint>

namespace sdk {

// False when a property fails: no text longer than the frame cap, no file stored under a name
// that is not a plain file name, no file longer than its cap.
bool FuzzOne(const uint8_t* data, size_t size);

}  // namespace sdk
