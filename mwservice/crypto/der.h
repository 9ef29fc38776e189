#pragma once
// Private to this module: the little DER needed for SM2 signatures and cipher texts.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mw::crypto::der {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kSequence = 0x30;

// Reads one element after another from a DER buffer: definite, minimal lengths only.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool Empty() const { return in_.empty(); }
  // The content of the next element when it has this tag.
  std::optional<std::span<const uint8_t>> Read(uint8_t tag);

 private:
  std::span<const uint8_t> in_;
};

// An INTEGER content is minimal: not empty, no redundant leading 0x00 or 0xFF.
bool MinimalInteger(std::span<const uint8_t> content);
inline bool Negative(std::span<const uint8_t> content) { return (content[0] & 0x80) != 0; }
// The unsigned magnitude of a non-negative INTEGER content (the sign byte dropped).
Bytes Magnitude(std::span<const uint8_t> content);

void Append(Bytes& out, uint8_t tag, std::span<const uint8_t> content);
// An INTEGER from an unsigned big-endian value.
void AppendUnsigned(Bytes& out, std::span<const uint8_t> value);

}  // namespace mw::crypto::der
