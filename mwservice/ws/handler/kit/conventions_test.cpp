#include "mwservice/ws/handler/kit/conventions.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "mwservice/common/secret.h"
#include "mwservice/ws/service/service.h"
#include "testing/wsclient/ws_client.h"

namespace mw::ws::handler::kit {
namespace {

const std::string kParamError = R"({"ret":-535822334,"msg":"参数格式错误"})";

// A method set of the kit's own: nothing but its table, its records and its bodies.
struct echoRequest {
  std::string text;
  common::Secret pin;
  std::string note;
  MW_JSON(echoRequest, MW_F(text), MW_F(pin), MW_F(note))
  MW_REQUIRED(echoRequest, MW_R(text), MW_R(pin))
};
struct echoResponse {
  std::string text;
  std::string note;
  MW_JSON(echoResponse, MW_F(text), MW_F(note))
};
struct countRequest {
  int32_t count = 3;
  MW_JSON(countRequest, MW_F(count))
};
struct countResponse {
  int32_t count = 0;
  MW_JSON(countResponse, MW_F(count))
};

Result<int32_t> Checked(int32_t count) {
  if (count < 0) return Fail("负数");
  return count * 2;
}

std::string Echo(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<echoResponse> {
    echoRequest req;
    MW_TRY(DecodeParam(ctx, req));
    return echoResponse{req.text, req.note};
  });
}

std::string Count(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<countResponse> {
    countRequest req;
    MW_TRY(DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& doubled, Checked(req.count));
    return countResponse{doubled};
  });
}

const MethodSet& KitSet() {
  static const MethodSet set{{{"Echo", Echo}, {"Count", Count}}, {"Count"}, {}};
  return set;
}

// The set served on an ephemeral port through the real service loop.
class KitService {
 public:
  KitService() : table_("kit", {"Echo", "Count"}) {
    auto st = RegisterSet(table_, KitSet());
    EXPECT_TRUE(st) << st.error().message;
    spec_.id = service::ServiceId::Mw;
    spec_.tag = "kit";
    spec_.path = "/kit";
    spec_.table = &table_;
    auto s = ws::WsServer::Listen(pool_, {}, {service::MakeRoute(spec_, threads_)});
    EXPECT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~KitService() {
    server_->Stop();
    serve_.join();
    threads_.CloseAll();
    pool_.Stop();
  }
  std::unique_ptr<testing::wsclient::WsClient> Connect() {
    testing::wsclient::ClientOptions o;
    o.path = spec_.path;
    auto c = testing::wsclient::WsClient::Connect(server_->Port(), o);
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : nullptr;
  }

 private:
  HandlerMap table_;
  service::ServiceSpec spec_;
  ws::IoPool pool_{2};
  service::ConnectionThreads threads_;
  std::unique_ptr<ws::WsServer> server_;
  std::thread serve_;
};

TEST(MethodSet, AnsweredThroughAWebsocket) {
  KitService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::pair<std::string, std::string> calls[] = {
      {R"(1|Echo|{"text":"hi","pin":"1","note":"<&>"})",
       R"(1|Echo|{"text":"hi","note":"\u003c\u0026\u003e"})"},
      {R"(1|Echo|{"TEXT":"any case","pin":"1"})", R"(1|Echo|{"text":"any case","note":""})"},
      // A required member that is absent, empty or null is refused; so is an empty text,
      // which this method decodes.
      {R"(1|Echo|{"pin":"1"})", "1|Echo|" + kParamError},
      {R"(1|Echo|{"text":"","pin":"1"})", "1|Echo|" + kParamError},
      {R"(1|Echo|{"text":"hi","pin":null})", "1|Echo|" + kParamError},
      {"1|Echo|", "1|Echo|" + kParamError},
      {R"(1|Echo|{"text":7,"pin":"1"})", "1|Echo|" + kParamError},
      // Count keeps its defaults on an empty parameter and passes its body's error on.
      {"1|Count|", R"(1|Count|{"count":6})"},
      {R"(1|Count|{"count":5})", R"(1|Count|{"count":10})"},
      {R"(1|Count|{"count":-1})", R"(1|Count|{"ret":-1,"msg":"负数"})"},
      {R"(1|Count|[])", "1|Count|" + kParamError},
  };
  for (const auto& [frame, reply] : calls) {
    auto r = page->Call(frame);
    ASSERT_TRUE(r) << frame;
    EXPECT_EQ(*r, reply) << frame;
  }
}

TEST(MethodSet, RulesOfItsTableAndRequiredAfterAKeptEmptyText) {
  const MethodSet& set = KitSet();
  EXPECT_EQ(set.EmptyParamOf("Count"), EmptyParam::Keep);
  EXPECT_EQ(set.EmptyParamOf("Echo"), EmptyParam::Decode);
  const MethodSet quiet{{}, {"A"}, {"A", "B"}};  // not reading wins over keeping
  EXPECT_EQ(quiet.EmptyParamOf("A"), EmptyParam::Ignore);
  EXPECT_EQ(quiet.EmptyParamOf("B"), EmptyParam::Ignore);

  // A kept empty text leaves the defaults, and an empty required member still fails.
  RequestContext ctx;
  ctx.emptyParam = EmptyParam::Keep;
  echoRequest req;
  auto st = DecodeParam(ctx, req);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), ParamError());
  req.text = "t";
  req.pin = common::Secret(std::string_view("p"));
  EXPECT_TRUE(DecodeParam(ctx, req));
  ctx.emptyParam = EmptyParam::Ignore;
  ctx.param = "not json";
  EXPECT_TRUE(DecodeParam(ctx, req));
  EXPECT_EQ(req.text, "t");
}

TEST(HandlerMap, EntersTheSetOnlyForItsNames) {
  HandlerMap table("other", {"Echo"});
  auto st = RegisterSet(table, KitSet());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "method Count is not a name of table other");
}

}  // namespace
}  // namespace mw::ws::handler::kit
