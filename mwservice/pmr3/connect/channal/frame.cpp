#include <cstring>

#include "mwservice/common/log.h"
#include "mwservice/pmr3/connect/channal/channal.h"

namespace mw::pmr3::connect::channal {

Result<size_t> BufferSource::Read(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status BufferSink::Expect(int64_t size) {
  if (size > cap_ - static_cast<int64_t>(data_.size())) return Fail(kErrFileTooLarge);
  data_.reserve(data_.size() + static_cast<size_t>(size));
  return {};
}

Status BufferSink::Write(std::span<const uint8_t> data) {
  if (static_cast<int64_t>(data.size()) > cap_ - static_cast<int64_t>(data_.size())) {
    return Fail(kErrFileTooLarge);
  }
  data_.append(reinterpret_cast<const char*>(data.data()), data.size());
  return {};
}

std::string FrameHeader(size_t contentLength) {
  auto n = static_cast<uint32_t>(contentLength);
  std::string h = "$$$$";
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return h;
}

Result<uint32_t> ParseFrameHeader(std::span<const uint8_t, 8> header) {
  if (std::memcmp(header.data(), "$$$$", 4) != 0) return Fail(kErrMarker);
  return uint32_t{header[4]} | uint32_t{header[5]} << 8 | uint32_t{header[6]} << 16 |
         uint32_t{header[7]} << 24;
}

Status CheckContentLength(uint32_t length) {
  if (length > kMaxContentLength) return Fail(kErrContentTooLong);
  return {};
}

Status CheckAttachSinks(const AttachSinks& files) {
  if (files.sinks.size() != files.sizes.size()) {
    return Fail("reply files: " + std::to_string(files.sizes.size()) + " sizes, " +
                std::to_string(files.sinks.size()) + " sinks");
  }
  for (size_t i = 0; i < files.sizes.size(); ++i) {
    if (files.sizes[i] < 0) return Fail(kErrFileSize);
    if (files.sinks[i]) MW_TRY(files.sinks[i]->Expect(files.sizes[i]));
  }
  return {};
}

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string MaskForLog(std::string_view json) { return log::Mask(json); }

}  // namespace mw::pmr3::connect::channal
