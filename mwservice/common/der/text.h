#pragma once
// Character string types: text is UTF-8 in the program and converted at the codec boundary.

#include "mwservice/common/der/tag.h"

namespace mw::common::der {

// The string types a text field accepts on reading: PrintableString, IA5String, UTF8String,
// T61String, GeneralString, NumericString, VisibleString, UniversalString and BMPString.
bool IsTextType(uint32_t universal);

// Every character is one PrintableString allows (letters, digits, space and '()+,-./:=?).
bool IsPrintable(std::string_view s);

// PrintableString when every character allows it, else UTF8String.
uint32_t TextTypeFor(std::string_view utf8);

// Content octets of a text in one of the types the writer supports: UTF8String,
// PrintableString, IA5String, NumericString, VisibleString and BMPString. A character the type
// cannot hold is refused.
Result<Bytes> EncodeTextContent(uint32_t universal, std::string_view utf8);

// Text from the content octets of a string type of IsTextType. BMPString and UniversalString
// are converted to UTF-8; T61String and GeneralString are handed out as their bytes stand,
// since peers put other character sets in them.
Result<std::string> DecodeText(uint32_t universal, ByteView content, size_t offset);

}  // namespace mw::common::der
