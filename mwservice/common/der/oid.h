#pragma once
// OBJECT IDENTIFIER values, kept as their content octets so that comparing two is comparing bytes.

#include <compare>

#include "mwservice/common/der/tag.h"

namespace mw::common::der {

class Oid {
 public:
  Oid() = default;

  // Dotted decimal text such as "1.2.840.113549.1.7.1": at least two arcs, the first 0, 1 or 2,
  // the second below 40 unless the first is 2, no leading zeros, arcs of any size.
  static Result<Oid> FromText(std::string_view dotted);
  // Content octets as received; refused when empty, truncated or with a padded arc.
  static Result<Oid> FromContent(ByteView content);
  // For identifiers written in the code: aborts on a malformed literal.
  static Oid Literal(std::string_view dotted);

  std::string ToText() const;
  const Bytes& Content() const { return content_; }
  bool Empty() const { return content_.empty(); }

  friend bool operator==(const Oid&, const Oid&) = default;
  friend auto operator<=>(const Oid& a, const Oid& b) { return a.content_ <=> b.content_; }

 private:
  Bytes content_;
};

}  // namespace mw::common::der
