#pragma once
// Test support of the stream operations: a reader that hands out short reads, and a
// recorder of progress reports.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "mwservice/middleware/certificate.h"

namespace mw::middleware::testing {

// Hands out at most `step` bytes per read, like a pipe; with failAfter set, a read past that
// many bytes fails as a broken device would.
class ShortReads : public std::streambuf {
 public:
  ShortReads(Bytes data, size_t step, size_t failAfter = SIZE_MAX)
      : data_(std::move(data)), step_(step), failAfter_(failAfter) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= failAfter_) throw std::runtime_error("read failed");
    if (pos_ >= data_.size()) return traits_type::eof();
    size_t n = std::min({step_, data_.size() - pos_, failAfter_ - pos_});
    char* p = reinterpret_cast<char*>(data_.data() + pos_);
    setg(p, p, p + n);
    pos_ += n;
    return traits_type::to_int_type(*p);
  }

 private:
  Bytes data_;
  size_t step_;
  size_t failAfter_;
  size_t pos_ = 0;
};

struct Reports {
  std::vector<int64_t> totals;
  ProgressReport Fn() {
    return [this](int64_t t) -> Status {
      totals.push_back(t);
      return {};
    };
  }
};

inline Bytes Str(const std::ostringstream& out) {
  std::string s = out.str();
  return Bytes(s.begin(), s.end());
}

}  // namespace mw::middleware::testing
