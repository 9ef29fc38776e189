#pragma once
// Reading input that may be BER: definite or indefinite lengths, long-form lengths that are longer
// than needed, and constructed strings. The result is the DER of the same element.
//
// Only the framing is rewritten: lengths become definite and minimal, a constructed string of a
// universal string type becomes one primitive string. Element order is kept (SET elements are not
// re-sorted), values are not touched, and a context-tagged constructed element stays constructed
// because its underlying type is not visible here. Input that is already DER comes back unchanged.

#include "mwservice/common/der/tag.h"

namespace mw::common::der {

// Constructed elements nested deeper than this are refused.
inline constexpr int kMaxDepth = 64;

struct Converted {
  Bytes der;
  size_t consumed = 0;  // input bytes the element took
};

// The first element of `ber` in DER; bytes after it are left to the caller.
Result<Converted> ToDerPrefix(ByteView ber);

// Exactly one element; bytes after it fail with "trailing data".
Result<Bytes> ToDer(ByteView ber);

}  // namespace mw::common::der
