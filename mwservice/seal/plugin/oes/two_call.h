#pragma once
// The two-call length protocol of OES plug-ins: a first call with null buffers and length cells
// of 0 reports the sizes; buffers are made from them; a second call fills them, and each
// result is the first n bytes of its buffer, n the length the second call reports.
//
// A length for which no buffer is made, one beyond what a buffer can be, or a second length
// beyond the buffer offered is the plug-in's fault: the operation fails with an error naming
// the plug-in and the call, and the plug-in is not called again.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::seal::plugin::oes {

using Bytes = std::vector<uint8_t>;

// The largest buffer made for a reported length.
inline constexpr int32_t kMaxReportedLength = 64 << 20;

enum class Sizing {
  Exact,      // the reported length, which must be positive
  PlusOne,    // the reported length + 1
  OrDefault,  // the reported length, or the cell's default when 0 (the cell stays 0)
  Plus1024,   // the reported length + 1024, the cell raised to the same
};

struct Cell {
  int32_t len = 0;
  int32_t defaultSize = 0;
  Bytes buf;
  bool sized = false;
  uint8_t* ptr() { return sized ? buf.data() : nullptr; }
  // The result after the second call.
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + len); }
  std::string text() const { return std::string(buf.begin(), buf.begin() + len); }
};

// Inputs go to a plug-in as a pointer and a length; an empty one as a null pointer.
inline const uint8_t* In(std::string_view s) {
  return s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data());
}
inline const uint8_t* In(const Bytes& b) { return b.empty() ? nullptr : b.data(); }
inline int32_t Len(size_t n) { return static_cast<int32_t>(n); }

// The error for a faulty length.
Error LengthFault(const std::string& plugin, const char* call, int32_t len);

// The error for an empty input the call needs; the plug-in is not called.
Error MissingInput(const std::string& plugin, const char* call);

// After the first call: makes the buffers.
Status SizeCells(std::span<Cell> cells, Sizing sizing, const std::string& plugin, const char* call);
// After the second call: every reported length within its buffer.
Status CheckCells(std::span<const Cell> cells, const std::string& plugin, const char* call);

// Both calls: `call` makes one call with the cells' buffers (null the first time) and length
// cells, `onCode` turns a non-zero code into the operation's error, `reported` sees the cells
// as the first call left them, before any length is judged (so a log shows a faulty one).
template <class Call, class OnCode, class Reported>
Status TwoCalls(std::span<Cell> cells, Sizing sizing, const std::string& plugin,
                const char* callName, Call&& call, OnCode&& onCode, Reported&& reported) {
  if (int32_t rc = call(); rc != 0) return Fail(onCode(rc));
  reported();
  MW_TRY(SizeCells(cells, sizing, plugin, callName));
  if (int32_t rc = call(); rc != 0) return Fail(onCode(rc));
  return CheckCells(cells, plugin, callName);
}
template <class Call, class OnCode>
Status TwoCalls(std::span<Cell> cells, Sizing sizing, const std::string& plugin,
                const char* callName, Call&& call, OnCode&& onCode) {
  return TwoCalls(cells, sizing, plugin, callName, call, onCode, [] {});
}

// Texts of the diagnostics lines: "call(aLen=1, bLen=2)" from the cells' lengths, and
// "call(a=x, b=y)" from values; names and cells (or values) pair up in order.
std::string LengthsText(std::string_view call, std::span<const char* const> names,
                        std::span<const Cell> cells);
std::string FieldsText(std::string_view call, std::span<const char* const> names,
                       std::span<const std::string> values);
// Standard Base64 of bytes, as the log lines show them.
std::string B64(const Bytes& b);

}  // namespace mw::seal::plugin::oes
