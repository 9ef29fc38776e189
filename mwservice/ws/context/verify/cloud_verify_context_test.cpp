// Verification through the fake cloud service.

#include "mwservice/ws/context/verify/cloud_verify_context.h"

#include <gtest/gtest.h>

#include "testing/cloud/fake_cloud.h"

namespace mw::ws::context::verify {
namespace {

using testing::cloud::Answer;
using Form = std::map<std::string, std::string>;

TEST(CloudVerifyContext, EachOperationIsOneRequest) {
  testing::cloud::FakeCloud fake("id", "key");
  config::CloudConfig c;
  c.url = fake.Url();
  c.appId = "id";
  c.appKey = "key";
  CloudVerifyContext v("cv", c);
  EXPECT_EQ(v.GetName(), "cv");
  const Bytes data{'h', 'i'};  // "aGk="

  struct Case {
    std::function<Status()> call;
    std::string path;
    Form form;
  } cases[] = {
      {[&] { return v.VerifyCert("C", 1); },
       "/svs/api/verifyCert",
       {{"cert", "C"}, {"verifyType", "1"}}},
      {[&] { return v.VerifyCert("C", 0); }, "/svs/api/verifyCert", {{"cert", "C"}}},
      {[&] { return v.VerifyCertSign(data, "C", "S", 1, 2); },
       "/svs/api/verifyCertSign",
       {{"source", "aGk="},
        {"cert", "C"},
        {"signature", "S"},
        {"alg", "SM3WithSM2"},
        {"verifyType", "2"}}},
      {[&] { return v.VerifySign(data, "C", "S", 2); },
       "/svs/api/verifySign",
       {{"source", "aGk="}, {"cert", "C"}, {"signature", "S"}, {"alg", "SHA1WithRSA"}}},
  };
  for (const auto& k : cases) {
    auto st = k.call();
    ASSERT_TRUE(st) << k.path << ": " << st.error().message;
    EXPECT_EQ(fake.Calls().back().path, k.path);
    EXPECT_EQ(fake.Calls().back().form, k.form) << k.path;
  }
  ASSERT_TRUE(v.VerifyCertAtTime("C", 1700000000));
  EXPECT_EQ(fake.Calls().back().path, "/svs/api/verifyCertTime");
  EXPECT_EQ(fake.Calls().back().form.at("time").size(), 19u);

  // Refused before any request.
  const size_t sent = fake.Calls().size();
  EXPECT_EQ(v.VerifySign(data, "C", "S", 3).error().message, "不支持的签名算法");
  EXPECT_EQ(v.VerifyCertSign(data, "C", "S", 0, 1).error().message, "不支持的签名算法");
  EXPECT_EQ(v.VerifySignHash(data, "C", "S", 1).error().message, "不支持验证摘要签名");
  EXPECT_EQ(fake.Calls().size(), sent);

  // The service's verdict is the error.
  fake.SetAnswer("/svs/api/verifyCert", Answer::Failed(0, 1, "证书已吊销"));
  EXPECT_EQ(v.VerifyCert("C", 1).error().message, "证书已吊销");
}

}  // namespace
}  // namespace mw::ws::context::verify
