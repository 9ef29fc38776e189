// Time-stamps through the fake cloud service.

#include "mwservice/ws/context/timestamping/cloud_timestamp_context.h"

#include <gtest/gtest.h>

#include "testing/cloud/fake_cloud.h"

namespace mw::ws::context::timestamping {
namespace {

using testing::cloud::Answer;
using Form = std::map<std::string, std::string>;

config::CloudConfig Section(const std::string& url, const std::string& hashAlg = "") {
  config::CloudConfig c;
  c.url = url;
  c.appId = "id";
  c.appKey = "key";
  c.hashAlg = hashAlg;
  return c;
}

TEST(CloudTimeStampContext, DefaultDigest) {
  struct Case {
    const char* setting;
    int alg;
  } cases[] = {{"sha1", 2}, {"SHA256", 3}, {"", 1}, {"SHA-256", 1}, {"md5", 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(CloudTimeStampContext("t", Section("http://x", c.setting)).GetDefaultHashAlg(), c.alg)
        << c.setting;
  }
}

TEST(CloudTimeStampContext, SignAndVerifyRequests) {
  testing::cloud::FakeCloud fake("id", "key");
  CloudTimeStampContext ts("cts", Section(fake.Url()));
  EXPECT_EQ(ts.GetName(), "cts");
  const Bytes in{'h', 'i'};  // "aGk="
  fake.SetAnswer("/timestamp/api/sign", Answer::Ok("", "TS-DATA"));
  fake.SetAnswer("/timestamp/api/signHash", Answer::Ok("", "TS-HASH"));

  EXPECT_EQ(ts.SignTimeStamp(in, 1, true).value(), "TS-DATA");
  EXPECT_EQ(fake.Calls().back().form,
            (Form{{"data", "aGk="}, {"hashAlg", "SM3"}, {"hasCert", "true"}}));
  EXPECT_EQ(ts.SignTimeStampHash(in, 2, false).value(), "TS-HASH");
  EXPECT_EQ(fake.Calls().back().form,
            (Form{{"hash", "aGk="}, {"hashAlg", "SHA1"}, {"hasCert", "false"}}));
  ASSERT_TRUE(ts.VerifySignTimeStamp("TOKEN", in, "", 1));
  EXPECT_EQ(fake.Calls().back().form,
            (Form{{"timeStamp", "TOKEN"}, {"data", "aGk="}, {"hash", ""}, {"hashAlg", "SM3"}}));
  ASSERT_TRUE(ts.VerifySignTimeStampHash("TOKEN", in, "CERT", 2));
  EXPECT_EQ(fake.Calls().back().form, (Form{{"timeStamp", "TOKEN"},
                                            {"data", ""},
                                            {"hash", "aGk="},
                                            {"hashAlg", "SHA1"},
                                            {"cert", "CERT"}}));

  // Digests the service does not name: refused before any request.
  const size_t sent = fake.Calls().size();
  for (int alg : {0, 3, 4}) {
    EXPECT_EQ(ts.SignTimeStamp(in, alg, true).error().message, "不支持的时间戳摘要算法");
    EXPECT_EQ(ts.SignTimeStampHash(in, alg, true).error().message, "不支持的时间戳摘要算法");
    EXPECT_EQ(ts.VerifySignTimeStamp("T", in, "", alg).error().message, "不支持的时间戳摘要算法");
    EXPECT_EQ(ts.VerifySignTimeStampHash("T", in, "", alg).error().message,
              "不支持的时间戳摘要算法");
  }
  EXPECT_EQ(fake.Calls().size(), sent);

  fake.SetAnswer("/timestamp/api/verify", Answer::Failed(1, 0, "时间戳无效"));
  EXPECT_EQ(ts.VerifySignTimeStamp("T", in, "", 1).error().message, "时间戳无效");
}

}  // namespace
}  // namespace mw::ws::context::timestamping
