#include "mwservice/seal/asn1/printer.h"

#include <cstdio>
#include <ctime>

namespace mw::seal::asn1 {

std::string HexLower(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string FormatLocalTime(const common::der::Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.ToUnixSeconds());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  long off = tm.tm_gmtoff / 60;
  long abs_off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, " %c%02ld%02ld ", off < 0 ? '-' : '+', abs_off / 60, abs_off % 60);
  s += buf;
  s += tm.tm_zone ? tm.tm_zone : "";
  return s;
}

void ObjectPrinter::Indent() {
  for (int i = 0; i < depth_; ++i) out_ << "    ";
}

void ObjectPrinter::ObjectBegin(std::string_view name) {
  Indent();
  out_ << name << "{\n";
  ++depth_;
}

void ObjectPrinter::ObjectEnd(bool last) {
  --depth_;
  Indent();
  out_ << (last ? "}\n" : "},\n");
}

void ObjectPrinter::Value(std::string_view name, std::string_view text) {
  Indent();
  out_ << name << ": " << text << ",\n";
}

void ObjectPrinter::ValueInt(std::string_view name, int64_t v) { Value(name, std::to_string(v)); }

void ObjectPrinter::ValueBytes(std::string_view name, std::span<const uint8_t> bytes) {
  Value(name, HexLower(bytes));
}

void ObjectPrinter::ValueBytesArray(std::string_view name,
                                    const std::vector<std::vector<uint8_t>>& list) {
  Indent();
  out_ << name << ": [\n";
  ++depth_;
  for (const auto& e : list) {
    Indent();
    out_ << HexLower(e) << ",\n";
  }
  --depth_;
  Indent();
  out_ << "],\n";
}

void ObjectPrinter::ValueTime(std::string_view name, const common::der::Time& t) {
  Value(name, FormatLocalTime(t));
}

}  // namespace mw::seal::asn1
