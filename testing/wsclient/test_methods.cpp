#include "testing/wsclient/test_methods.h"

#include <stdexcept>
#include <thread>

#include "mwservice/ws/handler/errors.h"

namespace mw::testing::wsclient {
namespace {

int Millis(const std::string& p) {
  try {
    return std::stoi(p);
  } catch (...) {
    return 0;
  }
}

void Track(TestMethodStats* s, bool exclusive, int ms) {
  if (!s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  int now = ++s->running;
  int prev = s->maxRunning.load();
  while (now > prev && !s->maxRunning.compare_exchange_weak(prev, now)) {
  }
  if (exclusive) ++s->exclusiveRunning;
  if ((exclusive && now > 1) || (!exclusive && s->exclusiveRunning.load() > 0)) {
    s->overlapWithExclusive = true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (exclusive) --s->exclusiveRunning;
  --s->running;
}

}  // namespace

void FillTestTable(ws::handler::HandlerMap& t, TestMethodStats* stats) {
  using ws::handler::RequestContext;
  (void)t.Add("Echo", [](RequestContext& c) { return c.param; });
  (void)t.Add("Sleep", [stats](RequestContext& c) {
    Track(stats, false, Millis(c.param));
    return std::string("{\"ret\":0}");
  });
  // "ms|text": answers the text after that long in the call.
  (void)t.Add("SleepEcho", [](RequestContext& c) {
    auto bar = c.param.find('|');
    std::this_thread::sleep_for(std::chrono::milliseconds(Millis(c.param.substr(0, bar))));
    return bar == std::string::npos ? std::string() : c.param.substr(bar + 1);
  });
  (void)t.Add("Exclusive", [stats](RequestContext& c) {
    Track(stats, true, Millis(c.param));
    return std::string("{\"ret\":0}");
  });
  t.SetExclusive("Exclusive");
  (void)t.Add("Throw",
              [](RequestContext&) -> std::string { throw std::runtime_error("test failure"); });
  (void)t.Add("ProgramError", [](RequestContext& c) {
    return ws::handler::CreateErrorResponse(c.name,
                                            ws::handler::WebError(ws::handler::ErrParamFormat));
  });
  (void)t.Add("TextError", [](RequestContext& c) {
    return ws::handler::CreateErrorResponse(c.name, Error::Text("plain failure"));
  });
  (void)t.Add("Progress", [](RequestContext& c) {
    auto frame = c.CreateProgressMessage("{\"percent\":50}");
    if (!frame) return ws::handler::CreateErrorResponse(c.name, frame.error());
    if (auto st = c.connection->WriteMessage(*frame); !st) {
      return ws::handler::CreateErrorResponse(c.name, st.error());
    }
    auto answer = c.connection->ReadMessage();
    if (!answer) return ws::handler::CreateErrorResponse(c.name, answer.error());
    auto data = c.ReadProgressMessage(*answer);
    if (!data) return ws::handler::CreateErrorResponse(c.name, data.error());
    return "{\"ret\":0,\"answer\":" + json::ToJson(*data) + "}";
  });
  (void)t.Add("Header", [](RequestContext& c) {
    return "{\"version\":" + std::to_string(c.version) +
           ",\"id\":" + json::ToJson(c.header ? c.header->id : std::string("-")) + "}";
  });
}

}  // namespace mw::testing::wsclient
