// The evidence store against the fake cloud service.

#include "mwservice/ws/context/store/store_context.h"

#include <gtest/gtest.h>

#include "testing/cloud/fake_cloud.h"

namespace mw::ws::context::store {
namespace {

using testing::cloud::Answer;

config::CloudConfig Section(const std::string& url) {
  config::CloudConfig c;
  c.url = url;
  c.appId = "id";
  c.appKey = "key";
  return c;
}

TEST(CloudStoreContext, SaveAndRead) {
  testing::cloud::FakeCloud fake("id", "key");
  CloudStoreContext store("ev", Section(fake.Url()));
  EXPECT_EQ(store.GetName(), "ev");

  // A success with a message is a success; the id is the service's, even an empty one.
  fake.SetAnswer("/store/api/save", Answer::Ok("stored", "ev/1 &x=2"));
  auto id = store.Save("sign", R"({"k":"v"})", true);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "ev/1 &x=2");
  auto save = fake.Calls().back();
  EXPECT_EQ(save.form, (std::map<std::string, std::string>{
                           {"type", "sign"}, {"data", R"({"k":"v"})"}, {"verify", "true"}}));
  fake.SetAnswer("/store/api/save", Answer::Ok("stored"));
  EXPECT_EQ(store.Save("t", "", false).value(), "");

  // Absent parts come back as null, never left out.
  const std::string evidence =
      R"({"verify":{"code":3,"message":"签名无效"},"data":{"app":null,)"
      R"("sign":{"sourceB64":"QQ==","cert":"C","signature":"S","signTime":"t","alg":"SM3WithSM2",)"
      R"("timeStamp":"","timeStampCert":"","timeStampAlg":""},"seal":null,"sealSignature":null,)"
      R"("file":{"fileType":"pdf","fileName":"a.pdf","fileB64":"JVBE"},"type":"sign"},)"
      R"("evidId":"ev/1 &x=2","type":"sign"})";
  fake.SetAnswer("/store/api/read", Answer::Ok("", json::Parse(evidence).value()));
  auto read = store.Read(*id, true);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->has_value());
  // The service's own JSON, written back as the page receives it ("&" escaped).
  EXPECT_EQ(json::Parse(**read).value(), json::Parse(evidence).value()) << **read;
  EXPECT_NE(read->value().find(R"("seal":null,"sealSignature":null)"), std::string::npos);
  auto call = fake.Calls().back();
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.rawQuery, "evidId=ev%2F1+%26x%3D2&verify=true");
  EXPECT_EQ(call.query.at("evidId"), "ev/1 &x=2");

  // A success without data: no record and no error.
  fake.SetAnswer("/store/api/read", Answer::Ok());
  read = store.Read("x", false);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->has_value());
}

TEST(CloudStoreContext, ErrorsComeBackUnchanged) {
  testing::cloud::FakeCloud fake("id", "key");
  CloudStoreContext store("ev", Section(fake.Url() + "/"));
  fake.SetAnswer("/store/api/save", Answer::Failed(0, 2, "证据不存在"));
  EXPECT_EQ(store.Save("t", "d", false).error().message, "证据不存在");
  fake.SetAnswer("/store/api/read", Answer::Http(500));
  EXPECT_EQ(store.Read("x", false).error().message,
            "密码云返回HTTP错误：500 Internal Server Error");
  // A reply whose data is of the wrong type fills nothing.
  fake.SetAnswer("/store/api/read", Answer::Ok("", "not a record"));
  EXPECT_FALSE(store.Read("x", false));
  EXPECT_EQ(fake.Calls().back().target, "//store/api/read?evidId=x&verify=false");
}

}  // namespace
}  // namespace mw::ws::context::store
