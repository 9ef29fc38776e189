#pragma once
// The link to a signing terminal. Both transports (adb-forwarded TCP ports and HID reports)
// carry one frame: "$$$$", the JSON length as unsigned 32-bit little-endian, the JSON, then
// the attached files back to back. The header names neither the files nor their sizes: the
// JSON of each command does, so a receiver learns them from the message object only after
// handing it the JSON. The command layer and the screen share talk to a Channal with message
// objects and never touch a transport.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::pmr3::connect::channal {

// Texts both transports answer with.
inline constexpr const char* kErrMarker = "接收消息头标记错误";
inline constexpr const char* kErrMd5 = "文件MD5校验失败";
// A JSON length past this, or a negative file size, is refused before anything is read.
inline constexpr const char* kErrContentTooLong = "消息内容过长";
inline constexpr const char* kErrFileSize = "文件长度错误";
inline constexpr const char* kErrFileTooLarge = "文件过大";
inline constexpr uint32_t kMaxContentLength = 16u << 20;
// An exchange on which the terminal moved no byte for the idle limit.
inline constexpr const char* kErrIdle = "PMR手写板长时间无响应";
// Long enough for a person signing on the terminal.
inline constexpr std::chrono::milliseconds kDefaultIdleLimit = std::chrono::minutes(10);

// The source of an attached request file. Read fills at most buf.size() bytes and answers how
// many; 0 is the end. A read may come back short only at the end of the source.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// Where the bytes of a received file go, in the order received.
class Sink {
 public:
  virtual ~Sink() = default;
  // Called once before the file's bytes, with its announced size; a sink that cannot take that
  // much refuses here, before anything is read.
  virtual Status Expect(int64_t size) {
    (void)size;
    return {};
  }
  virtual Status Write(std::span<const uint8_t> data) = 0;
};

// The bytes of a request file held in memory.
class BufferSource : public Source {
 public:
  explicit BufferSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// A received file kept in memory, bounded by a cap (by default the service's frame cap).
class BufferSink : public Sink {
 public:
  static constexpr int64_t kDefaultCap = int64_t{256} << 20;
  explicit BufferSink(int64_t cap = kDefaultCap) : cap_(cap) {}
  Status Expect(int64_t size) override;
  Status Write(std::span<const uint8_t> data) override;
  const std::string& Data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  int64_t cap_;
  std::string data_;
};

// Takes bytes and keeps none: a reply file nobody asked for still leaves the stream.
class DiscardSink : public Sink {
 public:
  Status Write(std::span<const uint8_t>) override { return {}; }
};

// The per-call override of how a channel opens (only the adb channel reads it).
struct ChannalParam {
  int32_t MaxOpenRetryTime = 0;  // -1: for ever; below 1: a single attempt
  bool DisableReStartAdb = false;
};

// What a channel sends.
class RequestMessage {
 public:
  virtual ~RequestMessage() = default;
  // The attached files in frame order; each yields exactly the size the JSON declares.
  virtual Result<std::vector<std::shared_ptr<Source>>> GetAttachFiles() = 0;
  // The JSON of the request.
  virtual Result<std::string> GetContent() = 0;
};

struct AttachSinks {
  std::vector<int64_t> sizes;                // one per file, in frame order
  std::vector<std::shared_ptr<Sink>> sinks;  // the same length; a null sink discards
};

// Where a channel puts what it receives. The calls come in the order SetContent,
// GetAttachFiles, then CompleteFile once for each file after its last byte.
class ResponseMessage {
 public:
  virtual ~ResponseMessage() = default;
  // The file's MD5 as the transport writes it (adb: 32 lower-case hex digits, HID: base64 of
  // the 16 bytes); false rejects the reply.
  virtual bool CompleteFile(int32_t index, const std::string& md5) = 0;
  virtual Result<AttachSinks> GetAttachFiles() = 0;
  // The whole JSON; an error (a code the terminal reported, say) ends the receive before any
  // file is read.
  virtual Status SetContent(std::string_view json) = 0;
};

// A connection of its own for a streaming use (the screen share): one task writes frames
// while another reads, until Close. Nobody but its opener reads or writes it.
class Stream {
 public:
  virtual ~Stream() = default;
  // Whole frames, one writer at a time.
  virtual Status WriteMessage(RequestMessage& req) = 0;
  virtual Status ReadMessage(ResponseMessage& resp) = 0;
  // Ends the connection: a read or a write waiting on it returns with an error.
  virtual void Close() = 0;
};

class Channal {
 public:
  virtual ~Channal() = default;
  // Ends the channel's stored connection, if any.
  virtual Status Close() = 0;
  // Makes the channel ready for WriteMessage and ReadMessage; param null: its own settings.
  virtual Status Open(const ChannalParam* param) = 0;
  virtual Status ReadMessage(ResponseMessage& resp) = 0;
  Status Send(RequestMessage& req, ResponseMessage* resp) {
    return SendWithParam(req, resp, nullptr);
  }
  // One whole exchange: open, write, read the reply when resp is given, close.
  virtual Status SendWithParam(RequestMessage& req, ResponseMessage* resp,
                               const ChannalParam* param) = 0;
  // One frame out, no reply awaited.
  virtual Status WriteMessage(RequestMessage& req) = 0;
  // A stream of the caller's own, opened as Open opens; a transport that cannot keep one
  // beside the other exchanges refuses.
  virtual Result<std::shared_ptr<Stream>> OpenStream(const ChannalParam* param) = 0;
};

// The 8 header bytes of a frame whose JSON has the given length.
std::string FrameHeader(size_t contentLength);
// The JSON length of a header, or the marker error.
Result<uint32_t> ParseFrameHeader(std::span<const uint8_t, 8> header);
// The checks of what a reply announces: the JSON length before it is read, the files' sizes
// and sinks once the response has given them.
Status CheckContentLength(uint32_t length);
Status CheckAttachSinks(const AttachSinks& files);

// Bytes as lower-case hexadecimal digits (the adb channel's MD5 text).
std::string HexLower(std::span<const uint8_t> bytes);

// A frame's JSON as the debug log shows it: secret members ("Secret", "keys", ...) masked.
std::string MaskForLog(std::string_view json);

}  // namespace mw::pmr3::connect::channal
