#include "mwservice/pmr3/connect/channal/hid/blocks.h"

#include <cstring>

#include "mwservice/common/base64.h"

namespace mw::pmr3::connect::channal::hid {

BlockCutter::BlockCutter(const std::string& content,
                         std::vector<std::shared_ptr<channal::Source>> sources)
    : head_(channal::FrameHeader(content.size()) + content), sources_(std::move(sources)) {}

Result<std::optional<Block>> BlockCutter::Next() {
  Block block{};
  size_t fill = 0;
  if (headPos_ < head_.size()) {
    size_t n = std::min(block.size(), head_.size() - headPos_);
    std::memcpy(block.data(), head_.data() + headPos_, n);
    headPos_ += n;
    fill = n;
  }
  // A source is read until the room is full or it reports its end, so a short read in the
  // middle of one does not end it early.
  while (fill < block.size() && source_ < sources_.size()) {
    auto& src = sources_[source_];
    auto n = src ? src->Read(std::span<uint8_t>(block).subspan(fill)) : Result<size_t>(0);
    if (!n) return Fail(std::move(n).error());
    if (*n == 0) {
      ++source_;
      continue;
    }
    fill += *n;
  }
  if (fill == 0) return std::optional<Block>();
  return std::optional<Block>(block);  // the rest is zero already
}

Result<bool> BlockReader::NextBlock(std::span<const uint8_t> block) {
  if (!started_) {
    started_ = true;
    if (block.size() < 8) return Fail(channal::kErrMarker);
    MW_TRY_ASSIGN(uint32_t length, channal::ParseFrameHeader(block.first<8>()));
    MW_TRY(channal::CheckContentLength(length));
    jsonMissing_ = length;
    json_.reserve(length);
    block = block.subspan(8);
    // An empty JSON declares nothing: the frame ends with this block.
    if (length == 0) return Finish();
  }
  if (jsonMissing_ > 0) {
    if (block.size() < jsonMissing_) {
      json_.append(reinterpret_cast<const char*>(block.data()), block.size());
      jsonMissing_ -= static_cast<uint32_t>(block.size());
      return false;
    }
    json_.append(reinterpret_cast<const char*>(block.data()), jsonMissing_);
    block = block.subspan(jsonMissing_);
    jsonMissing_ = 0;
    MW_TRY(resp_.SetContent(json_));
    MW_TRY_ASSIGN(auto files, resp_.GetAttachFiles());
    MW_TRY(channal::CheckAttachSinks(files));
    if (files.sizes.empty()) return true;
    files_.resize(files.sizes.size());
    for (size_t i = 0; i < files_.size(); ++i) {
      files_[i].missing = files.sizes[i];
      files_[i].sink = std::move(files.sinks[i]);
    }
  }
  while (file_ < files_.size()) {
    auto& f = files_[file_];
    size_t take = static_cast<size_t>(std::min<int64_t>(f.missing, block.size()));
    auto piece = block.first(take);
    f.md5.Update(piece);
    if (f.sink && take > 0) MW_TRY(f.sink->Write(piece));
    f.missing -= static_cast<int64_t>(take);
    block = block.subspan(take);
    if (f.missing > 0) return false;
    ++file_;
  }
  return Finish();
}

Result<bool> BlockReader::Finish() {
  for (size_t i = 0; i < files_.size(); ++i) {
    auto digest = files_[i].md5.Digest();
    if (!resp_.CompleteFile(static_cast<int32_t>(i), common::Base64Encode(digest))) {
      return Fail(channal::kErrMd5);
    }
  }
  return true;
}

}  // namespace mw::pmr3::connect::channal::hid
