#include "mwservice/vqe/vqe.h"

#include <gtest/gtest.h>

#include "mwservice/common/http_client.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/peak_memory.h"

namespace mw::vqe {
namespace {

// An answer without end fails at the order servers' bound, without the client holding more;
// the bound is that kind's own setting.
TEST(VqePostForm, EndlessAnswerIsRefusedAtItsBound) {
  const std::string refused = std::string("访问手机证书服务端错误: ") + common::kBodyTooLarge;
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    testing::httpserver::HttpServer endless(
        [&](const testing::httpserver::Request&) { return testing::httpserver::Endless(chunked); });
    mw::testing::support::PeakMemory peak;
    auto r = PostForm("order", endless.Url(), "/order", {{"a", "1"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, refused);
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  }
  testing::httpserver::HttpServer small([](const testing::httpserver::Request&) {
    return testing::httpserver::Response{200, {}, R"({"code":0})"};
  });
  EXPECT_EQ(PostForm("order", small.Url(), "/order", {}).value(), R"({"code":0})");
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::mobileAnswer, 9);
  auto r = PostForm("order", small.Url(), "/order", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, refused);
}

}  // namespace
}  // namespace mw::vqe
