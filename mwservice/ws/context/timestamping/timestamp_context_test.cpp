#include "mwservice/ws/context/timestamping/timestamp_context.h"

#include <gtest/gtest.h>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/middleware/soft_crypto.h"
#include "testing/httpserver/http_server.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::ws::context::timestamping {
namespace {

using testing::tsa::FakeTsa;
using testing::tsa::Mode;

Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TsTimeStampContext Ts(std::string url, std::string hashAlg = "") {
  return TsTimeStampContext("ts", config::TsConfig{std::move(url), std::move(hashAlg)});
}

TEST(TsTimeStampContext, DefaultDigestByName) {
  const std::pair<const char*, int> cases[] = {
      {"sha256", common::kDigestSHA256}, {"SHA-256", common::kDigestSM3},
      {"", common::kDigestSM3},          {"Md5", common::kDigestMD5},
      {"sha1", common::kDigestSHA1},     {"sm3", common::kDigestSM3}};
  for (const auto& [name, alg] : cases) EXPECT_EQ(Ts("x", name).GetDefaultHashAlg(), alg) << name;
  EXPECT_EQ(GetDigestAlgByName("sha-256").error().message, "不支持的算法：SHA-256");
}

TEST(TsTimeStampContext, SignsAndVerifiesThroughTheAuthority) {
  FakeTsa tsa(Mode::Rsa);
  auto ctx = Ts(tsa.Url(), "sha256");
  const Bytes data = Of("stamped data");
  auto ts = ctx.SignTimeStamp(data, common::kDigestSHA256, true);
  ASSERT_TRUE(ts) << ts.error().message;
  // Over data the token's own digest counts, whatever the caller names.
  EXPECT_TRUE(ctx.VerifySignTimeStamp(*ts, data, "", common::kDigestSHA1));
  EXPECT_FALSE(ctx.VerifySignTimeStamp(*ts, Of("other data"), "", common::kDigestSHA256));
  // Over a hash the named digest must be the token's.
  auto hash = middleware::Digest(common::kDigestSHA256, data).value();
  EXPECT_TRUE(ctx.VerifySignTimeStampHash(*ts, hash, "", common::kDigestSHA256));
  EXPECT_EQ(ctx.VerifySignTimeStampHash(*ts, hash, "", common::kDigestSHA1).error().message,
            "摘要算法不一致");
  Bytes wrong = hash;
  wrong[0] ^= 1;
  EXPECT_EQ(ctx.VerifySignTimeStampHash(*ts, wrong, "", common::kDigestSHA256).error().message,
            "原文摘要不一致");
  EXPECT_FALSE(ctx.VerifySignTimeStampHash("*", hash, "", common::kDigestSHA256));

  // A token without the authority's certificate is checked with the one the page gives.
  auto byHash = ctx.SignTimeStampHash(hash, common::kDigestSHA256, false);
  ASSERT_TRUE(byHash) << byHash.error().message;
  EXPECT_FALSE(ctx.VerifySignTimeStamp(*byHash, data, "", common::kDigestSM3));
  const auto& tsaCert = testing::tsa::RsaAuthority().cert.der;
  const std::string tsaB64 = common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(tsaCert.data()), tsaCert.size()));
  auto st = ctx.VerifySignTimeStamp(*byHash, data, tsaB64, common::kDigestSM3);
  EXPECT_TRUE(st) << st.error().message;
  EXPECT_EQ(tsa.RequestCount(), 2);
}

// A refusal of the authority, or any 200 answer that is no response, is no time-stamp.
TEST(TsTimeStampContext, RefusalsAndOtherAnswersAreFailures) {
  FakeTsa rejecting(Mode::Rejection);
  auto refused = Ts(rejecting.Url(), "sha256").SignTimeStamp(Of("d"), common::kDigestSHA256, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "时间戳回应状态失败");
  testing::httpserver::HttpServer garbage([](const testing::httpserver::Request&) {
    testing::httpserver::Response r;
    r.body = "hello";
    return r;
  });
  auto hash = middleware::Digest(common::kDigestSHA256, Of("d")).value();
  EXPECT_FALSE(Ts(garbage.Url(), "sha256").SignTimeStampHash(hash, common::kDigestSHA256, true));
  // A granted one is answered as it was received.
  FakeTsa granting(Mode::StatusOnly);
  EXPECT_TRUE(Ts(granting.Url(), "sha256").SignTimeStamp(Of("d"), common::kDigestSHA256, true));
}

TEST(TsTimeStampContext, PoolsAndAddresses) {
  FakeTsa bad1(Mode::Http500), bad2(Mode::Http500), good(Mode::Rsa);
  common::sp::ServerPoolsConfig config;
  common::sp::ServerPoolConfig pool;
  pool.name = "tsa";
  pool.type = "timestamp";
  pool.policy.type = "next";
  pool.servers = {bad1.Url(), bad2.Url(), good.Url()};
  config.pools.push_back(pool);
  common::sp::SetCurrentManager(common::sp::NewServerPoolManager(config).value());
  const Bytes data = Of("pooled");
  auto ctx = Ts("sp:tsa");
  for (int i = 0; i < 6; ++i) {
    auto ts = ctx.SignTimeStamp(data, common::kDigestSHA256, true);
    ASSERT_TRUE(ts) << ts.error().message;
    EXPECT_TRUE(ctx.VerifySignTimeStamp(*ts, data, "", 0));
  }
  EXPECT_FALSE(bad1.Requests().empty() && bad2.Requests().empty());

  EXPECT_EQ(Ts("sp:a:b").SignTimeStamp(data, 3, false).error().message, "serverUrl格式错误:sp:a:b");
  EXPECT_FALSE(Ts("sp:nothing").SignTimeStamp(data, 3, false));
  common::sp::SetCurrentManager(nullptr);
  // Only HTTP(S) authorities are asked.
  EXPECT_FALSE(Ts("file:///etc/hostname").SignTimeStamp(data, 3, false));
}

}  // namespace
}  // namespace mw::ws::context::timestamping
