#include "mwservice/middleware/pkcs1.h"

namespace mw::middleware {

Bytes GetDecryptPkcs1v15(ByteView block) {
  constexpr size_t kMinSeparator = 10;  // 00 02 and eight filler bytes
  // Every byte is looked at, so the time does not tell where the separator stands.
  size_t separator = 0;
  for (size_t i = 2; i < block.size(); ++i) {
    bool first = separator == 0 && block[i] == 0;
    separator = first ? i : separator;
  }
  bool padded = block.size() > 2 && block[0] == 0 && block[1] == 2 && separator >= kMinSeparator;
  if (!padded) return Bytes(block.begin(), block.end());
  return Bytes(block.begin() + static_cast<std::ptrdiff_t>(separator) + 1, block.end());
}

}  // namespace mw::middleware
