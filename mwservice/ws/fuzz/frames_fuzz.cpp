// Fuzz target for what a page controls: the websocket frame parser, the dispatcher and the
// masking of secret members in the log.
// Built for libFuzzer with clang (MW_FUZZ); otherwise a replay program that runs the
// inputs named on its command line, or a few built-in ones, so the target always builds.
// Run with -close_fd_mask=2: the panic lines of Throw go to the standard error stream.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/log.h"
#include "mwservice/ws/connection.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/rfc6455.h"
#include "testing/wsclient/fake_stream.h"

namespace {

using namespace mw;

ws::handler::HandlerMap& Table() {
  static ws::handler::HandlerMap m;
  static bool filled = [] {
    (void)m.Add("Echo", [](ws::handler::RequestContext& c) { return c.param; });
    (void)m.Add("Throw", [](ws::handler::RequestContext&) -> std::string {
      throw std::runtime_error("fuzz");
    });
    (void)m.Add("Error", [](ws::handler::RequestContext& c) {
      return ws::handler::CreateErrorResponse(c.name,
                                              ws::handler::WebError(ws::handler::ErrParamFormat));
    });
    (void)m.Add("Reload", [](ws::handler::RequestContext& c) {
      auto p = c.CreateProgressMessage(c.param);
      auto r = c.ReadProgressMessage(c.param);
      return (p ? *p : p.error().message) + (r ? *r : r.error().message);
    });
    m.SetExclusive("Reload");
    return true;
  }();
  (void)filled;
  return m;
}

void Dispatch(const std::shared_ptr<ws::Connection>& conn, std::string_view frame) {
  ws::handler::RequestContext ctx;
  ctx.connection = conn;
  std::string reply = Table().HandleRequest(ctx, std::string(frame));
  if (reply.empty() || (reply[0] != '0' && reply[0] != '1')) __builtin_trap();
}

// The bytes read as CBOR make a JSON value of any type; as a secret member's value the log
// shows none of it (only an empty text and null, which hold nothing, stay as they are).
void MaskedWhatever(std::string_view bytes) {
  json::Value v = json::Value::from_cbor(bytes.begin(), bytes.end(), true, false);
  if (v.is_discarded()) return;
  const std::string shown = v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  const std::string text = R"({"sn":"a","password":)" + shown + R"(,"b":"z"})";
  const bool nothing = shown == "null" || shown == R"("")";  // NaN and infinity show as null
  const std::string want = nothing ? text : R"({"sn":"a","password":"**********","b":"z"})";
  if (log::Mask(text) != want) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto conn =
      *ws::Connection::InitConnection(std::make_shared<mw::testing::wsclient::FakeStream>());
  conn->SetVersion(data[0] & 3);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  MaskedWhatever(rest);

  // The bytes as one frame text.
  Dispatch(conn, rest);

  // The bytes as a stream of websocket frames, fed in chunks the input chooses.
  ws::FrameParser parser(4096, (data[0] & 4) == 0);
  std::vector<ws::WsEvent> events;
  size_t chunk = 1 + (data[0] >> 3);
  for (size_t i = 0; i < rest.size(); i += chunk) {
    parser.Feed(rest.data() + i, std::min(chunk, rest.size() - i), events);
  }
  for (const auto& ev : events) {
    if (ev.kind == ws::WsEvent::Message) {
      if (ev.payload.size() > 4096) __builtin_trap();
      Dispatch(conn, ev.payload);
    }
    if (ev.kind == ws::WsEvent::Fail && ev.failCode != ws::kCloseProtocolError &&
        ev.failCode != ws::kCloseTooBig)
      __builtin_trap();
  }
  conn->Close();
  return 0;
}

#ifndef MW_LIBFUZZER
int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (inputs.empty()) {
    inputs = {std::string("\x00") + "1|Echo|a|b",
              std::string("\x02") + "1|Reload|{\"id\":\"x\"}|3|Reload|{\"id\":\"x\"}|d",
              std::string("\x01") + "0|{\"version\":2}", std::string("\x00") + "1|Throw",
              std::string("\x10") + mw::ws::ClientFrame(mw::ws::Opcode::Text, "1|Echo|x", false) +
                  mw::ws::ClientFrame(mw::ws::Opcode::Continuation, "yz"),
              std::string("\x00") + "\x81\xff\xff\xff\xff\xff\xff\xff\xff\xff",
              // Secret values of every JSON type, as CBOR: a number, a negative number, a
              // fraction, true, null, a text, an array and an object with a secret inside.
              std::string("\x00\x1a\x05\x39\x7f\xb1", 6), std::string("\x00\x38\x63", 3),
              std::string("\x00\xfb\x3f\xf8\x00\x00\x00\x00\x00\x00", 10),
              std::string("\x00\xf5", 2), std::string("\x00\xf6", 2),
              std::string("\x00\x63"
                          "abc",
                          5),
              std::string("\x00\x83\x01\x61]\x62\\\"", 8),
              std::string("\x00\xa2\x63pin\x61"
                          "1\x61x\x82\x01\x02",
                          13)};
  }
  for (const auto& in : inputs) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  }
  std::printf("ran %zu inputs\n", inputs.size());
  return 0;
}
#endif
