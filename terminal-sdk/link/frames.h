#pragma once
// The two wire forms: the HID frame (cut into 513-byte reports) and the TCP packet with its
// 28-byte header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sdk {

inline constexpr uint8_t kFrameOrder = 0x11;
inline constexpr uint8_t kFramePoints = 0x88;
inline constexpr size_t kReportBody = 512;
inline constexpr size_t kReportSize = kReportBody + 1;  // the report id 0 first
inline constexpr size_t kFirstPayload = kReportBody - 8;
inline constexpr size_t kTcpHeader = 28;

// 0xA4, type, N big-endian, check (type XOR the four length bytes), 0xB5, payload.
std::string BuildHidFrame(uint8_t type, std::string_view payload);
// The 513-byte report i of data: the id 0, then bytes [512 i, 512 i + 512), zero-padded.
std::string Report(std::string_view data, size_t i);
// Reports data needs: ceil(|data| / 512), at least `atLeast`.
size_t ReportCount(size_t bytes, size_t atLeast);

uint32_t ReadBe32(const unsigned char* p);

// The 28-byte header (0x0A88, N + 28, N + 4 as 64-bit, N as 32-bit, all big-endian) and the
// payload, the GBK text as UTF-16 big-endian.
std::string BuildTcpPacket(std::string_view gbkText);
// The payload length a TCP header announces (the field at offset 24).
uint32_t TcpPayloadLength(const unsigned char* header);

}  // namespace sdk
