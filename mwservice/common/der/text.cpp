#include "mwservice/common/der/text.h"

#include <algorithm>

#include "mwservice/common/utf8.h"

namespace mw::common::der {
namespace {

bool PrintableChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool AllOf(std::string_view s, bool (*ok)(unsigned char)) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return ok(static_cast<unsigned char>(c)); });
}

std::string TypeName(uint32_t universal) { return TagName(Tag::Univ(universal)); }

}  // namespace

bool IsTextType(uint32_t universal) {
  switch (universal) {
    case kPrintableString:
    case kIa5String:
    case kUtf8String:
    case kT61String:
    case kGeneralString:
    case kNumericString:
    case kVisibleString:
    case kUniversalString:
    case kBmpString:
      return true;
    default:
      return false;
  }
}

bool IsPrintable(std::string_view s) { return AllOf(s, PrintableChar); }

uint32_t TextTypeFor(std::string_view utf8) {
  return IsPrintable(utf8) ? kPrintableString : kUtf8String;
}

Result<Bytes> EncodeTextContent(uint32_t universal, std::string_view s) {
  bool ok = true;
  switch (universal) {
    case kUtf8String:
      ok = Utf8Valid(s);
      break;
    case kPrintableString:
      ok = IsPrintable(s);
      break;
    case kIa5String:
      ok = AllOf(s, [](unsigned char c) { return c < 0x80; });
      break;
    case kNumericString:
      ok = AllOf(s, [](unsigned char c) { return (c >= '0' && c <= '9') || c == ' '; });
      break;
    case kVisibleString:
      ok = AllOf(s, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
      break;
    case kBmpString: {
      Bytes out;
      while (!s.empty()) {
        auto [cp, n] = Utf8Decode(s);
        if ((cp == kRuneError && n == 1) || cp > 0xFFFF)
          return Fail("der: text cannot be written as BMPString");
        out.push_back(static_cast<uint8_t>(cp >> 8));
        out.push_back(static_cast<uint8_t>(cp));
        s.remove_prefix(n);
      }
      return out;
    }
    default:
      return Fail("der: cannot write text as " + TypeName(universal));
  }
  if (!ok) return Fail("der: text cannot be written as " + TypeName(universal));
  return Bytes(s.begin(), s.end());
}

Result<std::string> DecodeText(uint32_t universal, ByteView c, size_t offset) {
  std::string raw(c.begin(), c.end());
  auto bad = [&] { return FailAt(offset, "malformed " + TypeName(universal)); };
  switch (universal) {
    case kUtf8String:
      if (!Utf8Valid(raw)) return bad();
      return raw;
    case kPrintableString:
      // Peers often put '*', '@' or '&' here; read any ASCII.
    case kIa5String:
    case kVisibleString:
      if (!AllOf(raw, [](unsigned char ch) { return ch < 0x80; })) return bad();
      return raw;
    case kNumericString:
      if (!AllOf(raw, [](unsigned char ch) { return (ch >= '0' && ch <= '9') || ch == ' '; }))
        return bad();
      return raw;
    case kT61String:
    case kGeneralString:
      return raw;
    case kBmpString: {
      if (c.size() % 2 != 0) return bad();
      std::string out;
      for (size_t i = 0; i < c.size(); i += 2) {
        char32_t u = static_cast<char32_t>(c[i] << 8 | c[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < c.size()) {
          char32_t lo = static_cast<char32_t>(c[i + 2] << 8 | c[i + 3]);
          if (lo < 0xDC00 || lo > 0xDFFF) return bad();
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          return bad();
        }
        AppendUtf8(out, u);
      }
      return out;
    }
    case kUniversalString: {
      if (c.size() % 4 != 0) return bad();
      std::string out;
      for (size_t i = 0; i < c.size(); i += 4) {
        char32_t u = static_cast<char32_t>(static_cast<uint32_t>(c[i]) << 24 | c[i + 1] << 16 |
                                           c[i + 2] << 8 | c[i + 3]);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return bad();
        AppendUtf8(out, u);
      }
      return out;
    }
    default:
      return FailAt(offset, TypeName(universal) + " is not a text type");
  }
}

}  // namespace mw::common::der
