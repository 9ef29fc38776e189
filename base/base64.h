#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding). The strict reader wants the padding and
// skips only line breaks ("\r", "\n") inside the text; a fault names the offset of the bad
// byte ("illegal base64 data at input byte 7"). Readers with lenient rules of their own are
// built on Base64Value and Base64Bits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(std::span<const uint8_t> bytes);
// Base64Encode's text appended to out; pieces whose sizes are multiples of 3 append to the
// text of the whole.
void AppendBase64(std::string& out, std::string_view bytes);

Result<std::string> Base64Decode(std::string_view text);
// The decoded bytes as a byte buffer.
Result<std::vector<uint8_t>> Base64DecodeBytes(std::string_view text);

// The 6-bit value of an alphabet character, -1 for any other byte.
int Base64Value(char c);

// Gathers 6-bit values into bytes: a byte goes out as soon as eight bits stand, so a last
// group of n values gives n - 1 bytes.
class Base64Bits {
 public:
  explicit Base64Bits(std::string& out) : out_(out) {}
  void Add(int value) {
    bits_ = (bits_ << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
    held_ += 6;
    ++count_;
    if (held_ >= 8) {
      held_ -= 8;
      out_ += static_cast<char>(bits_ >> held_ & 0xFF);
    }
  }
  // The values added.
  size_t count() const { return count_; }

 private:
  std::string& out_;
  uint32_t bits_ = 0;
  int held_ = 0;
  size_t count_ = 0;
};

}  // namespace base
