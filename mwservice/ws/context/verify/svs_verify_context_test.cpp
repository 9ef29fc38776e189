#include "mwservice/ws/context/verify/svs_verify_context.h"

#include <gtest/gtest.h>

#include "testing/svs/fake_svs.h"

namespace mw::ws::context::verify {
namespace {

using testing::svs::FakeSvs;
using testing::svs::Reply;
using testing::svs::Script;

TEST(SvsVerifyContext, VerifyTypesAndUnsupportedChecks) {
  FakeSvs server(Script{{Reply(0, 0, "")}, {}, false});
  SvsVerifyContext ctx("svs", config::SvsConfig{server.Url()});
  const Bytes data{'a', 'b', 'c'};
  // Refused before any connection.
  EXPECT_EQ(ctx.VerifyCert("Q0VSVA==", 3).error().message, "不支持的验证类型");
  EXPECT_EQ(ctx.VerifySignHash(data, "Q0VSVA==", "U0lH", 1).error().message, "不支持验证摘要签名");
  EXPECT_TRUE(server.Received().empty());

  EXPECT_TRUE(ctx.VerifyCert("Q0VSVA==", 1));
  EXPECT_TRUE(ctx.VerifyCert("Q0VSVA==", 2));
  EXPECT_TRUE(ctx.VerifyCertSign(data, "Q0VSVA==", "U0lH", 3, 3));
  EXPECT_TRUE(ctx.VerifySign(data, "Q0VSVA==", "U0lH", 1));
  EXPECT_TRUE(ctx.VerifyCertAtTime("Q0VSVA==", 1709600523));
  auto got = server.Received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got[0].find("<ocsp_flag>0</ocsp_flag><crl_flag>1</crl_flag>"), std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find("<ocsp_flag>1</ocsp_flag><crl_flag>0</crl_flag>"), std::string::npos)
      << got[1];
  // The verify type goes unchanged as the CRL flag.
  EXPECT_NE(got[2].find("<crl_flag>3</crl_flag>"), std::string::npos) << got[2];
}

}  // namespace
}  // namespace mw::ws::context::verify
