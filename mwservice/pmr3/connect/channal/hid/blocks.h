#pragma once
// A frame over HID: the stream of header, JSON and files cut into 1024-byte blocks (the last
// filled up with zero bytes), and its reassembly block by block into a response.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mwservice/crypto/crypto.h"
#include "mwservice/pmr3/connect/channal/channal.h"
#include "mwservice/pmr3/connect/channal/hid/vx/hid_vx.h"

namespace mw::pmr3::connect::channal::hid {

using Block = std::array<uint8_t, vx::kReportSize>;

// Cuts header and JSON, then the sources in order, into blocks.
class BlockCutter {
 public:
  BlockCutter(const std::string& content, std::vector<std::shared_ptr<channal::Source>> sources);
  // The next block, none when the frame is complete, or a source's read error.
  Result<std::optional<Block>> Next();

 private:
  std::string head_;  // header and JSON
  size_t headPos_ = 0;
  std::vector<std::shared_ptr<channal::Source>> sources_;
  size_t source_ = 0;
};

// Takes the blocks of one reply frame into a response.
class BlockReader {
 public:
  explicit BlockReader(channal::ResponseMessage& resp) : resp_(resp) {}
  // True once the frame is complete; false while more blocks are wanted.
  Result<bool> NextBlock(std::span<const uint8_t> block);

 private:
  struct File {
    int64_t missing = 0;
    std::shared_ptr<channal::Sink> sink;
    crypto::Digester md5{crypto::Hash::MD5};
  };
  Result<bool> Finish();

  channal::ResponseMessage& resp_;
  bool started_ = false;
  uint32_t jsonMissing_ = 0;
  std::string json_;
  std::vector<File> files_;
  size_t file_ = 0;
};

}  // namespace mw::pmr3::connect::channal::hid
