#pragma once
// The websocket wire format (RFC 6455) as the service needs it: a parser for the frames a
// page sends and the writers of frames. No I/O here, so the parser can be fed anything.
//
// Text and binary messages are both delivered as bytes; text is not checked for UTF-8,
// because pages of the older services send text that is not always valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw::ws {

enum class Opcode : uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseTooBig = 1009;

inline constexpr uint64_t kDefaultMaxMessageSize = 256ull << 20;

struct WsEvent {
  enum Kind : uint8_t {
    Message,  // a whole data message (fragments joined)
    Ping,
    Pong,
    Close,  // the peer's close frame; closeCode 0 when it carried none
    Fail,   // the stream broke the protocol; failCode is the status to close with
  };
  Kind kind = Message;
  bool binary = false;
  uint16_t closeCode = 0;
  uint16_t failCode = 0;
  std::string payload;  // message, ping or pong data, or the close reason
};

// Parses the frames of one direction. Masking is required (client to server) unless the
// parser is made for the server's frames. After a Fail or Close event it consumes nothing.
class FrameParser {
 public:
  explicit FrameParser(uint64_t maxMessageSize = kDefaultMaxMessageSize, bool requireMask = true);

  // Consumes the bytes and appends every event they complete.
  void Feed(const char* data, size_t n, std::vector<WsEvent>& out);
  bool Done() const { return done_; }

 private:
  enum class State : uint8_t { Header, Payload };
  void Fail(uint16_t code, std::vector<WsEvent>& out);
  bool ParseHeader(std::vector<WsEvent>& out);
  void FinishFrame(std::vector<WsEvent>& out);

  uint64_t max_;
  bool requireMask_;
  bool done_ = false;
  State state_ = State::Header;
  std::string header_;  // bytes of an incomplete frame header
  // The frame being read.
  Opcode opcode_ = Opcode::Continuation;
  bool fin_ = false;
  bool masked_ = false;
  uint8_t mask_[4] = {};
  uint64_t remaining_ = 0;
  uint64_t maskPos_ = 0;
  std::string control_;  // payload of a control frame
  // The data message being assembled.
  bool inMessage_ = false;
  bool messageBinary_ = false;
  std::string message_;
};

// The header of an unmasked frame (server to client) with FIN set.
std::string FrameHeader(Opcode op, uint64_t payloadLength, bool fin = true);

// A whole unmasked frame.
std::string ServerFrame(Opcode op, std::string_view payload);

// A close frame's payload: the code (none when 0) and a reason.
std::string ClosePayload(uint16_t code, std::string_view reason = {});

// A masked frame as a client sends it.
std::string ClientFrame(Opcode op, std::string_view payload, bool fin = true,
                        uint32_t maskKey = 0x37fa213d);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

// True when the text is the Base64 form of 16 bytes, as Sec-WebSocket-Key must be.
bool IsValidClientKey(std::string_view key);

}  // namespace mw::ws
