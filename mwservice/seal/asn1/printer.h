#pragma once
// The indented text form that every seal and seal-signature record prints:
//
//   GM:SeSeal{
//       SealInfo{
//           EsID: 1234,
//       },
//   }

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/der/time.h"

namespace mw::seal::asn1 {

class ObjectPrinter {
 public:
  ObjectPrinter(std::ostream& out, int depth) : out_(out), depth_(depth) {}

  void ObjectBegin(std::string_view name);
  // A closing brace, with a comma unless this object is the last of its parent.
  void ObjectEnd(bool last);
  void Value(std::string_view name, std::string_view text);
  void ValueBool(std::string_view name, bool v) { Value(name, v ? "true" : "false"); }
  void ValueInt(std::string_view name, int64_t v);
  // Lowercase hexadecimal, two digits a byte.
  void ValueBytes(std::string_view name, std::span<const uint8_t> bytes);
  void ValueBytesArray(std::string_view name, const std::vector<std::vector<uint8_t>>& list);
  // Whole DER elements (tag, length and content) as hexadecimal, one a line.
  void ValueRawArray(std::string_view name, const std::vector<std::vector<uint8_t>>& list) {
    ValueBytesArray(name, list);
  }
  // In the local zone: "2026-12-15 08:30:00.5 +0800 CST".
  void ValueTime(std::string_view name, const common::der::Time& t);

 private:
  void Indent();

  std::ostream& out_;
  int depth_;
};

std::string HexLower(std::span<const uint8_t> bytes);
// The printer's form of a time: local date and time, fraction as far as it is not zero, offset
// and the zone's abbreviation.
std::string FormatLocalTime(const common::der::Time& t);

}  // namespace mw::seal::asn1
