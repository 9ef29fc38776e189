#pragma once
// The dialog host's side of the callback link, for the fake host and for tests that speak
// it raw: request frames out, bare JSON objects in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw::testing::fakedialoghost {

// "$$$$", the body's length as 4 big-endian bytes, the body.
inline std::string UiFrame(std::string_view body) {
  std::string frame = "$$$$";
  const auto len = static_cast<uint32_t>(body.size());
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((len >> shift) & 0xFF));
  frame.append(body);
  return frame;
}

// Cuts a stream of bare JSON objects, which nothing delimits, into one text per object.
class JsonObjectSplitter {
 public:
  std::vector<std::string> Feed(std::string_view chunk) {
    std::vector<std::string> out;
    for (char c : chunk) {
      if (depth_ == 0 && c != '{') continue;
      cur_.push_back(c);
      if (inString_) {
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
        continue;
      }
      if (c == '"') {
        inString_ = true;
      } else if (c == '{') {
        ++depth_;
      } else if (c == '}' && --depth_ == 0) {
        out.push_back(std::move(cur_));
        cur_.clear();
      }
    }
    return out;
  }

 private:
  std::string cur_;
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
};

}  // namespace mw::testing::fakedialoghost
