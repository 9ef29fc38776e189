#include "mwservice/common/der/tag.h"

namespace mw::common::der {

void AppendTag(Bytes& out, Tag t) {
  uint8_t first = static_cast<uint8_t>(static_cast<uint8_t>(t.cls) << 6);
  if (t.constructed) first |= 0x20;
  if (t.number < 31) {
    out.push_back(first | static_cast<uint8_t>(t.number));
    return;
  }
  out.push_back(first | 0x1F);
  uint8_t groups[5];
  int n = 0;
  for (uint32_t v = t.number; v != 0; v >>= 7) groups[n++] = v & 0x7F;
  while (n > 0) {
    --n;
    out.push_back(groups[n] | (n > 0 ? 0x80 : 0));
  }
}

Bytes EncodeTag(Tag t) {
  Bytes out;
  AppendTag(out, t);
  return out;
}

void AppendLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  int n = 0;
  for (size_t v = length; v != 0; v >>= 8) ++n;
  out.push_back(static_cast<uint8_t>(0x80 | n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

std::string TagName(Tag t) {
  if (t.cls == TagClass::Universal) {
    static constexpr const char* kNames[31] = {"END-OF-CONTENTS",
                                               "BOOLEAN",
                                               "INTEGER",
                                               "BIT STRING",
                                               "OCTET STRING",
                                               "NULL",
                                               "OBJECT IDENTIFIER",
                                               "ObjectDescriptor",
                                               "EXTERNAL",
                                               "REAL",
                                               "ENUMERATED",
                                               "EMBEDDED PDV",
                                               "UTF8String",
                                               "RELATIVE-OID",
                                               nullptr,
                                               nullptr,
                                               "SEQUENCE",
                                               "SET",
                                               "NumericString",
                                               "PrintableString",
                                               "T61String",
                                               "VideotexString",
                                               "IA5String",
                                               "UTCTime",
                                               "GeneralizedTime",
                                               "GraphicString",
                                               "VisibleString",
                                               "GeneralString",
                                               "UniversalString",
                                               "CHARACTER STRING",
                                               "BMPString"};
    std::string name = t.number < 31 && kNames[t.number] ? kNames[t.number]
                                                         : "UNIVERSAL " + std::to_string(t.number);
    bool usual = t.number == kSequence || t.number == kSet;
    if (t.constructed != usual) name += t.constructed ? " constructed" : " primitive";
    return name;
  }
  std::string name;
  switch (t.cls) {
    case TagClass::Application:
      name = "APPLICATION " + std::to_string(t.number);
      break;
    case TagClass::Context:
      name = "[" + std::to_string(t.number) + "]";
      break;
    default:
      name = "PRIVATE " + std::to_string(t.number);
      break;
  }
  return name + (t.constructed ? " constructed" : " primitive");
}

tl::unexpected<Error> FailAt(size_t offset, std::string_view what) {
  return Fail("der: " + std::string(what) + " at offset " + std::to_string(offset));
}

}  // namespace mw::common::der
