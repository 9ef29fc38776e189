#pragma once
// What the device's tests share: files read and written, GBK texts, and the frames the
// stand-in terminal saw and sends.

#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "terminal-sdk/link/frames.h"
#include "testing/sdkterminal/fake_hidapi.h"

namespace sdk::test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Gbk(const std::string& utf8) { return platform::Utf8ToGbk(utf8).value(); }

// What went out on HID, in order: each whole frame's payload, and the bytes of a file sent
// after a frame (its last report's zero padding cut off).
struct SentItem {
  std::string bytes;
  bool file = false;
};
inline std::vector<SentItem> Sent() {
  std::vector<SentItem> out;
  std::string frame;
  size_t length = 0;
  bool in = false;
  for (const auto& w : mw::testing::sdkterminal::fakehid::Record()) {
    const std::string body = w.report.substr(1);
    if (!in && static_cast<unsigned char>(body[0]) == 0xA4) {
      length = ReadBe32(reinterpret_cast<const unsigned char*>(body.data()) + 2);
      frame = body.substr(8);
      in = true;
    } else if (in) {
      frame += body;
    } else {
      if (out.empty() || !out.back().file) out.push_back({"", true});
      out.back().bytes += body;
    }
    if (in && frame.size() >= length) {
      out.push_back({frame.substr(0, length), false});
      in = false;
    }
  }
  for (auto& s : out)
    if (s.file) s.bytes.erase(s.bytes.find_last_not_of('\0') + 1);
  return out;
}

// The payloads of the whole frames in the fake's record, in order.
inline std::vector<std::string> Frames() {
  std::vector<std::string> out;
  for (const auto& s : Sent())
    if (!s.file) out.push_back(s.bytes);
  return out;
}

// The report bodies of one reply frame (UTF-8), as the terminal sends them.
inline std::string ReplyBodies(const std::string& utf8) {
  const std::string frame = BuildHidFrame(kFrameOrder, utf8);
  std::string bodies;
  for (size_t i = 0; i < ReportCount(frame.size(), 1); ++i) bodies += Report(frame, i).substr(1);
  return bodies;
}

}  // namespace sdk::test
