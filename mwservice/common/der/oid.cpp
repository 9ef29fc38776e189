#include "mwservice/common/der/oid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mw::common::der {
namespace {

// Arcs are decimal texts of any length; these convert between them and base-128 groups.

// Decimal digits (most significant first) to base-128 groups (most significant first).
Bytes DecimalToBase128(std::string digits) {
  Bytes groups;
  while (!(digits.size() == 1 && digits[0] == '0')) {
    // Divide the decimal number by 128 in place; the remainder is the next low group.
    std::string quotient;
    unsigned rem = 0;
    for (char d : digits) {
      rem = rem * 10 + static_cast<unsigned>(d - '0');
      if (!quotient.empty() || rem / 128 != 0)
        quotient.push_back(static_cast<char>('0' + rem / 128));
      rem %= 128;
    }
    groups.push_back(static_cast<uint8_t>(rem));
    digits = quotient.empty() ? "0" : quotient;
  }
  if (groups.empty()) groups.push_back(0);
  std::reverse(groups.begin(), groups.end());
  return groups;
}

// Adds `small` to the decimal number `digits` (least significant first) times `mul`.
void MulAdd(std::string& digits, unsigned mul, unsigned add) {
  unsigned carry = add;
  for (char& d : digits) {
    unsigned v = static_cast<unsigned>(d - '0') * mul + carry;
    d = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry != 0) {
    digits.push_back(static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

void AppendGroups(Bytes& out, const Bytes& groups) {
  for (size_t i = 0; i < groups.size(); ++i)
    out.push_back(static_cast<uint8_t>(groups[i] | (i + 1 < groups.size() ? 0x80 : 0)));
}

// "40 * first + second" as decimal text, for the first subidentifier.
std::string FirstSubidentifier(unsigned first, const std::string& second) {
  std::string rev(second.rbegin(), second.rend());
  MulAdd(rev, 1, first * 40);
  return std::string(rev.rbegin(), rev.rend());
}

}  // namespace

Result<Oid> Oid::FromText(std::string_view dotted) {
  std::vector<std::string> arcs;
  size_t start = 0;
  for (;;) {
    size_t dot = dotted.find('.', start);
    std::string_view arc =
        dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
    if (arc.empty() || (arc.size() > 1 && arc[0] == '0') ||
        !std::all_of(arc.begin(), arc.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Fail("der: malformed object identifier \"" + std::string(dotted) + "\"");
    arcs.emplace_back(arc);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto bad = [&] {
    return Fail("der: malformed object identifier \"" + std::string(dotted) + "\"");
  };
  if (arcs.size() < 2 || arcs[0].size() != 1 || arcs[0][0] > '2') return bad();
  unsigned first = static_cast<unsigned>(arcs[0][0] - '0');
  if (first < 2 && (arcs[1].size() > 2 || std::stoi(arcs[1]) >= 40)) return bad();
  Oid oid;
  AppendGroups(oid.content_, DecimalToBase128(FirstSubidentifier(first, arcs[1])));
  for (size_t i = 2; i < arcs.size(); ++i) AppendGroups(oid.content_, DecimalToBase128(arcs[i]));
  return oid;
}

Result<Oid> Oid::FromContent(ByteView content) {
  if (content.empty()) return Fail("der: empty object identifier");
  bool start = true;
  for (uint8_t b : content) {
    if (start && b == 0x80) return Fail("der: object identifier arc with leading zero");
    start = (b & 0x80) == 0;
  }
  if (!start) return Fail("der: truncated object identifier");
  Oid oid;
  oid.content_.assign(content.begin(), content.end());
  return oid;
}

Oid Oid::Literal(std::string_view dotted) {
  auto oid = FromText(dotted);
  if (!oid) {
    std::fprintf(stderr, "%s\n", oid.error().message.c_str());
    std::abort();
  }
  return *oid;
}

std::string Oid::ToText() const {
  std::string out;
  std::string arc;  // decimal, least significant digit first
  bool first = true;
  for (uint8_t b : content_) {
    if (arc.empty()) arc = "0";
    MulAdd(arc, 128, b & 0x7F);
    if (b & 0x80) continue;
    std::string text(arc.rbegin(), arc.rend());
    if (first) {
      // The first subidentifier holds two arcs: 40 * X + Y, with X = 2 for every value from 80.
      unsigned x;
      if (text.size() <= 2) {
        unsigned v = static_cast<unsigned>(std::stoul(text));
        x = v < 40 ? 0 : v < 80 ? 1 : 2;
      } else {
        x = 2;
      }
      std::string y = arc;
      // Subtract 40 * x from the decimal number (least significant first).
      int borrow = static_cast<int>(x * 40);
      for (size_t i = 0; i < y.size() && borrow != 0; ++i) {
        int v = (y[i] - '0') - borrow % 10;
        borrow /= 10;
        if (v < 0) {
          v += 10;
          ++borrow;
        }
        y[i] = static_cast<char>('0' + v);
      }
      while (y.size() > 1 && y.back() == '0') y.pop_back();
      out = std::to_string(x) + "." + std::string(y.rbegin(), y.rend());
      first = false;
    } else {
      out += "." + text;
    }
    arc.clear();
  }
  return out;
}

}  // namespace mw::common::der
