#pragma once
// Reads the identifier and length octets of one element. Shared by the BER and DER readers; not
// part of the module's interface.

#include "mwservice/common/der/tag.h"

namespace mw::common::der::detail {

enum class Rules { Ber, Der };

struct Header {
  Tag tag;
  size_t header_length = 0;  // identifier and length octets
  bool indefinite = false;
  size_t length = 0;  // content length; 0 when indefinite
};

// Reads the header at `pos` of `in`; `base` is the offset of `in` in the outermost input, used in
// messages. A definite length must fit in what remains of `in`.
Result<Header> ReadHeader(ByteView in, size_t pos, size_t base, Rules rules);

}  // namespace mw::common::der::detail
