#pragma once
// Controls of the stand-in terminal on HID: a library with the hidapi calls the SDK makes,
// built as libhidapi-hidraw.so.0 so that a test program linked with it binds the SDK's hid_
// calls to it. Devices are plugged and unplugged by (vendor, product); a handle of a device
// that was unplugged stays dead (reads and writes fail) even after the device comes back.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mw::testing::sdkterminal::fakehid {

// Unplugs everything, forgets the scripts, the queued reports and the record.
void Reset();
void Plug(uint16_t vendor, uint16_t product);
void Unplug(uint16_t vendor, uint16_t product);

// Report bodies (512 bytes each; the last one padded with zeros) for the open handle of the
// device to read from now on.
void Push(uint16_t vendor, uint16_t product, const std::string& bodies);
// When a whole frame whose text holds "order":N (or "order":"N") is written to a device, its
// handle gets these bodies to read, delay_ms later.
void Script(int order, const std::string& bodies, int delay_ms = 0);
// From now on hid_write returns this (INT32_MIN: writes work again).
void SetWriteResult(int result);
// Whether the reader has taken every body a script queued on the device and come back for
// more, so that the SDK has handled the terminal's answer.
bool ScriptedBodiesTaken(uint16_t vendor, uint16_t product);

struct Written {
  int handle;          // a number per opened handle, from 1
  std::string report;  // the 513 bytes written
};
std::vector<Written> Record();
void ClearRecord();
// Handles opened and not yet closed.
int OpenHandles();
// What the terminal sends, as report bodies: one frame (0xA4, the type, the length big-endian,
// the check byte, 0xB5, the payload), and files after a reply, each zero-padded to whole
// bodies.
std::string FrameBodies(uint8_t type, const std::string& payload);
std::string FileBodies(const std::string& bytes);
// The reply {"key":"0","filename":[name, size, ...],"order":order,"type":"2"} and its files.
std::string ReplyWithFiles(const std::string& key, int order,
                           const std::vector<std::pair<std::string, std::string>>& files);
// A 2 x 2 picture as a 24-bit BMP file, what a fingerprint reply carries.
std::string TinyBmp();

}  // namespace mw::testing::sdkterminal::fakehid
