#include "terminal-sdk/link/frames.h"

#include <algorithm>

#include "platform/codepage.h"

namespace sdk {
namespace {

void PutBe(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string BuildHidFrame(uint8_t type, std::string_view payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string f;
  f.reserve(8 + payload.size());
  f.push_back(static_cast<char>(0xA4));
  f.push_back(static_cast<char>(type));
  PutBe(f, n, 4);
  uint8_t check = type;
  for (int i = 0; i < 4; ++i) check ^= static_cast<uint8_t>(f[2 + i]);
  f.push_back(static_cast<char>(check));
  f.push_back(static_cast<char>(0xB5));
  f.append(payload);
  return f;
}

std::string Report(std::string_view data, size_t i) {
  std::string r(kReportSize, '\0');
  size_t from = i * kReportBody;
  if (from < data.size()) {
    size_t n = std::min(kReportBody, data.size() - from);
    r.replace(1, n, data.substr(from, n));
  }
  return r;
}

size_t ReportCount(size_t bytes, size_t atLeast) {
  return std::max(atLeast, (bytes + kReportBody - 1) / kReportBody);
}

uint32_t ReadBe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

std::string BuildTcpPacket(std::string_view gbkText) {
  const std::string utf16 = platform::GbkToUtf16Be(gbkText);
  const uint64_t n = utf16.size();
  std::string p;
  p.reserve(kTcpHeader + utf16.size());
  PutBe(p, 0x0A88, 8);
  PutBe(p, n + 28, 8);
  PutBe(p, n + 4, 8);
  PutBe(p, n, 4);
  p += utf16;
  return p;
}

uint32_t TcpPayloadLength(const unsigned char* header) { return ReadBe32(header + 24); }

}  // namespace sdk
