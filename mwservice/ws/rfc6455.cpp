#include "mwservice/ws/rfc6455.h"

#include "mwservice/common/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mw::ws {
namespace {

bool IsControl(Opcode op) { return (static_cast<uint8_t>(op) & 0x8) != 0; }

// Length of a frame header from its second byte.
size_t HeaderLength(uint8_t second) {
  uint8_t len7 = second & 0x7f;
  return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

bool IsKnown(uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

// Codes a peer may put into a close frame (1005, 1006 and 1015 are never sent).
bool IsValidCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// SHA-1 of the upgrade's key text, kept out of the crypto library: the first digest there
// sets the library up (its providers and tables, shared with the driver load that runs
// beside the first page's upgrade), which took the first upgrade of a started service
// several milliseconds.
std::array<uint8_t, 20> Sha1(std::string_view text) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  auto block = [&](const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
             uint32_t(p[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  };
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t whole = text.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) block(data + at);
  // The rest, the 0x80 that ends the message, zeros and the length in bits: one or two
  // blocks.
  uint8_t tail[128] = {};
  size_t rest = text.size() - whole;
  std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(text.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = uint8_t(bits >> (8 * i));
  for (size_t at = 0; at < tailLen; at += 64) block(tail + at);
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 20; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

}  // namespace

FrameParser::FrameParser(uint64_t maxMessageSize, bool requireMask)
    : max_(maxMessageSize), requireMask_(requireMask) {}

void FrameParser::Fail(uint16_t code, std::vector<WsEvent>& out) {
  done_ = true;
  WsEvent ev;
  ev.kind = WsEvent::Fail;
  ev.failCode = code;
  out.push_back(std::move(ev));
}

bool FrameParser::ParseHeader(std::vector<WsEvent>& out) {
  const auto* h = reinterpret_cast<const uint8_t*>(header_.data());
  uint8_t len7 = h[1] & 0x7f;
  bool masked = (h[1] & 0x80) != 0;

  fin_ = (h[0] & 0x80) != 0;
  uint8_t op = h[0] & 0x0f;
  masked_ = masked;
  if ((h[0] & 0x70) != 0 || !IsKnown(op) || (requireMask_ && !masked)) {
    Fail(kCloseProtocolError, out);
    return false;
  }
  opcode_ = static_cast<Opcode>(op);
  uint64_t len = len7;
  size_t pos = 2;
  if (len7 == 126) {
    len = (uint64_t{h[2]} << 8) | h[3];
    pos = 4;
    if (len < 126) {  // not the shortest form
      Fail(kCloseProtocolError, out);
      return false;
    }
  } else if (len7 == 127) {
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
    pos = 10;
    if ((len >> 63) != 0 || len <= 0xffff) {
      Fail(kCloseProtocolError, out);
      return false;
    }
  }
  if (masked_) std::memcpy(mask_, h + pos, 4);
  header_.clear();

  if (IsControl(opcode_)) {
    if (!fin_ || len > 125 || (opcode_ == Opcode::Close && len == 1)) {
      Fail(kCloseProtocolError, out);
      return false;
    }
    control_.clear();
    control_.reserve(static_cast<size_t>(len));
  } else {
    bool continuation = opcode_ == Opcode::Continuation;
    if (continuation != inMessage_) {  // a fragment without a start, or a new start inside one
      Fail(kCloseProtocolError, out);
      return false;
    }
    if (len > max_ || message_.size() > max_ - len) {
      Fail(kCloseTooBig, out);
      return false;
    }
    if (!continuation) {
      inMessage_ = true;
      messageBinary_ = opcode_ == Opcode::Binary;
      message_.clear();
    }
    // Room for the whole frame at once: a big message is not copied over and over as it
    // grows (fragments still grow the room geometrically).
    size_t need = message_.size() + static_cast<size_t>(len);
    if (need > message_.capacity()) message_.reserve(std::max(need, 2 * message_.capacity()));
  }
  remaining_ = len;
  maskPos_ = 0;
  state_ = State::Payload;
  return true;
}

void FrameParser::FinishFrame(std::vector<WsEvent>& out) {
  state_ = State::Header;
  if (!IsControl(opcode_)) {
    if (!fin_) return;
    WsEvent ev;
    ev.kind = WsEvent::Message;
    ev.binary = messageBinary_;
    ev.payload = std::move(message_);
    message_ = std::string();
    inMessage_ = false;
    out.push_back(std::move(ev));
    return;
  }
  WsEvent ev;
  if (opcode_ == Opcode::Ping) {
    ev.kind = WsEvent::Ping;
  } else if (opcode_ == Opcode::Pong) {
    ev.kind = WsEvent::Pong;
  } else {
    ev.kind = WsEvent::Close;
    if (control_.size() >= 2) {
      auto code = static_cast<uint16_t>((uint8_t(control_[0]) << 8) | uint8_t(control_[1]));
      if (!IsValidCloseCode(code)) {
        Fail(kCloseProtocolError, out);
        return;
      }
      ev.closeCode = code;
      control_.erase(0, 2);
    }
    done_ = true;
  }
  ev.payload = std::move(control_);
  control_ = std::string();
  out.push_back(std::move(ev));
}

void FrameParser::Feed(const char* data, size_t n, std::vector<WsEvent>& out) {
  size_t i = 0;
  while (!done_) {
    if (state_ == State::Header) {
      while (header_.size() < 2 && i < n) header_.push_back(data[i++]);
      if (header_.size() < 2) return;
      size_t need = HeaderLength(static_cast<uint8_t>(header_[1]));
      size_t take = std::min(need - header_.size(), n - i);
      header_.append(data + i, take);
      i += take;
      if (header_.size() < need) return;
      if (!ParseHeader(out)) return;
      if (remaining_ == 0) FinishFrame(out);
      continue;
    }
    // Payload.
    size_t avail = n - i;
    if (avail == 0 && remaining_ > 0) return;
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, avail));
    std::string& dst = IsControl(opcode_) ? control_ : message_;
    size_t start = dst.size();
    dst.append(data + i, take);
    if (masked_) {
      for (size_t k = 0; k < take; ++k)
        dst[start + k] ^= static_cast<char>(mask_[(maskPos_ + k) & 3]);
    }
    maskPos_ += take;
    remaining_ -= take;
    i += take;
    if (remaining_ == 0) FinishFrame(out);
  }
}

std::string FrameHeader(Opcode op, uint64_t len, bool fin) {
  std::string h;
  h.push_back(static_cast<char>((fin ? 0x80 : 0) | static_cast<uint8_t>(op)));
  if (len < 126) {
    h.push_back(static_cast<char>(len));
  } else if (len <= 0xffff) {
    h.push_back(126);
    h.push_back(static_cast<char>(len >> 8));
    h.push_back(static_cast<char>(len));
  } else {
    h.push_back(127);
    for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<char>(len >> s));
  }
  return h;
}

std::string ServerFrame(Opcode op, std::string_view payload) {
  std::string f = FrameHeader(op, payload.size());
  f.append(payload);
  return f;
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string p;
  if (code == 0) return p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code));
  p.append(reason);
  return p;
}

std::string ClientFrame(Opcode op, std::string_view payload, bool fin, uint32_t maskKey) {
  std::string f = FrameHeader(op, payload.size(), fin);
  f[1] = static_cast<char>(f[1] | 0x80);
  char mask[4] = {static_cast<char>(maskKey >> 24), static_cast<char>(maskKey >> 16),
                  static_cast<char>(maskKey >> 8), static_cast<char>(maskKey)};
  f.append(mask, 4);
  size_t start = f.size();
  f.append(payload);
  for (size_t k = 0; k < payload.size(); ++k) f[start + k] ^= mask[k & 3];
  return f;
}

std::string AcceptKey(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  auto md = Sha1(text);
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(md.data()), md.size()));
}

bool IsValidClientKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace mw::ws
