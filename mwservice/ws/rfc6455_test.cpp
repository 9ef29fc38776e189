#include "mwservice/ws/rfc6455.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "mwservice/common/base64.h"

namespace mw::ws {
namespace {

std::vector<WsEvent> FeedAll(const std::string& bytes, uint64_t max = kDefaultMaxMessageSize,
                             size_t chunk = SIZE_MAX) {
  FrameParser p(max);
  std::vector<WsEvent> out;
  for (size_t i = 0; i < bytes.size(); i += chunk) {
    size_t n = std::min(chunk, bytes.size() - i);
    p.Feed(bytes.data() + i, n, out);
  }
  return out;
}

std::string Raw(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(FrameParser, MessagesAndControlFramesInAnySplit) {
  std::string big(70000, 'b');
  std::string bytes =
      ClientFrame(Opcode::Text, "hello") + ClientFrame(Opcode::Binary, std::string("\0\xff|", 3)) +
      ClientFrame(Opcode::Text, "frag", false) +
      ClientFrame(Opcode::Ping, "p") +  // between fragments
      ClientFrame(Opcode::Continuation, "ment", false) + ClientFrame(Opcode::Continuation, "ed") +
      ClientFrame(Opcode::Text, big) + ClientFrame(Opcode::Text, "") +
      ClientFrame(Opcode::Pong, "") + ClientFrame(Opcode::Close, ClosePayload(4001, "bye"));
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), SIZE_MAX}) {
    auto ev = FeedAll(bytes, kDefaultMaxMessageSize, chunk);
    ASSERT_EQ(ev.size(), 8u) << "chunk " << chunk;
    EXPECT_EQ(ev[0].payload, "hello");
    EXPECT_FALSE(ev[0].binary);
    EXPECT_EQ(ev[1].payload, std::string("\0\xff|", 3));
    EXPECT_TRUE(ev[1].binary);
    EXPECT_EQ(ev[2].kind, WsEvent::Ping);
    EXPECT_EQ(ev[2].payload, "p");
    EXPECT_EQ(ev[3].payload, "fragmented");
    EXPECT_EQ(ev[4].payload, big);
    EXPECT_EQ(ev[5].kind, WsEvent::Message);
    EXPECT_EQ(ev[5].payload, "");
    EXPECT_EQ(ev[6].kind, WsEvent::Pong);
    EXPECT_EQ(ev[7].kind, WsEvent::Close);
    EXPECT_EQ(ev[7].closeCode, 4001);
    EXPECT_EQ(ev[7].payload, "bye");
  }
}

TEST(FrameParser, TextIsNotCheckedForUtf8) {
  auto ev = FeedAll(ClientFrame(Opcode::Text, "\xc3\x28 bad"));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, "\xc3\x28 bad");
}

TEST(FrameParser, CloseWithoutCodeAndNothingAfterClose) {
  auto ev = FeedAll(ClientFrame(Opcode::Close, "") + ClientFrame(Opcode::Text, "late"));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, WsEvent::Close);
  EXPECT_EQ(ev[0].closeCode, 0);
}

TEST(FrameParser, ProtocolErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;
  };
  std::string unmasked = ServerFrame(Opcode::Text, "x");
  std::string rsv = ClientFrame(Opcode::Text, "x");
  rsv[0] = static_cast<char>(rsv[0] | 0x40);
  std::string op3 = ClientFrame(Opcode::Text, "x");
  op3[0] = static_cast<char>(0x83);
  std::string longLen = Raw({0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
  std::string shortIn16 = Raw({0x81, 0xFE, 0x00, 0x05, 1, 2, 3, 4, 'a', 'b', 'c', 'd', 'e'});
  const Case cases[] = {
      {"unmasked client frame", unmasked, kCloseProtocolError},
      {"reserved bit", rsv, kCloseProtocolError},
      {"unknown opcode", op3, kCloseProtocolError},
      {"fragmented ping", ClientFrame(Opcode::Ping, "x", false), kCloseProtocolError},
      {"ping over 125 bytes", ClientFrame(Opcode::Ping, std::string(126, 'x')),
       kCloseProtocolError},
      {"continuation without start", ClientFrame(Opcode::Continuation, "x"), kCloseProtocolError},
      {"new message inside a fragmented one",
       ClientFrame(Opcode::Text, "a", false) + ClientFrame(Opcode::Text, "b"), kCloseProtocolError},
      {"close of one byte", ClientFrame(Opcode::Close, "x"), kCloseProtocolError},
      {"close code 1005", ClientFrame(Opcode::Close, ClosePayload(1005)), kCloseProtocolError},
      {"close code 999", ClientFrame(Opcode::Close, ClosePayload(999)), kCloseProtocolError},
      {"64-bit length with the top bit", longLen, kCloseProtocolError},
      {"16-bit length below 126", shortIn16, kCloseProtocolError},
      {"message over the cap", ClientFrame(Opcode::Text, std::string(1025, 'x')), kCloseTooBig},
      {"fragments over the cap",
       ClientFrame(Opcode::Text, std::string(600, 'x'), false) +
           ClientFrame(Opcode::Continuation, std::string(600, 'x')),
       kCloseTooBig},
  };
  for (const auto& c : cases) {
    auto ev = FeedAll(c.bytes + ClientFrame(Opcode::Text, "after"), 1024);
    ASSERT_FALSE(ev.empty()) << c.what;
    EXPECT_EQ(ev.back().kind, WsEvent::Fail) << c.what;
    EXPECT_EQ(ev.back().failCode, c.code) << c.what;
  }
}

TEST(FrameParser, MessageAtTheCapPasses) {
  auto ev = FeedAll(ClientFrame(Opcode::Text, std::string(1024, 'x')), 1024);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, WsEvent::Message);
}

TEST(Handshake, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(IsValidClientKey("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_FALSE(IsValidClientKey("dGhlIHNhbXBsZSBub25jZQ"));
  EXPECT_FALSE(IsValidClientKey("dGhlIHNhbXBsZSBub25j!Q=="));
}

// The accept key's own SHA-1 against the crypto library's, over texts that end before, at
// and after each point where the padding takes another block.
TEST(Handshake, AcceptKeyMatchesTheLibrarySha1ForEveryLength) {
  for (size_t n = 0; n <= 200; ++n) {
    std::string key(n, 'k');
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>('A' + (i * 7 + n) % 26);
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(AcceptKey(key),
              common::Base64Encode(std::string_view(reinterpret_cast<const char*>(md), len)))
        << "key length " << n;
  }
}

TEST(FrameWriter, LengthForms) {
  EXPECT_EQ(FrameHeader(Opcode::Text, 125), Raw({0x81, 125}));
  EXPECT_EQ(FrameHeader(Opcode::Text, 126), Raw({0x81, 126, 0, 126}));
  EXPECT_EQ(FrameHeader(Opcode::Text, 65536), Raw({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}));
  FrameParser server(kDefaultMaxMessageSize, false);
  std::vector<WsEvent> ev;
  std::string f = ServerFrame(Opcode::Text, std::string(65536, 'z'));
  server.Feed(f.data(), f.size(), ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload.size(), 65536u);
}

}  // namespace
}  // namespace mw::ws
