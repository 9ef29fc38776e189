// The dispatcher's reading of parameters and its replies for what no method answers.
#include "plugins/p11/dispatcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <set>

#include "plugins/p11/p11_plugin.h"
#include "testing/support/temp_dirs.h"

namespace plugins::p11 {
namespace {

Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
  return v;
}

TEST(Params, EachWayReadsEachJsonType) {
  struct Case {
    const char* json;                 // the value of "k"; nullptr: absent
    std::optional<std::string> text;  // none: the reading throws
    std::optional<int32_t> integer;
    std::optional<int32_t> orDefault;  // default -1
  } cases[] = {
      {nullptr, "", 0, -1},
      {"null", "", 0, 0},
      {"\"12\"", "12", std::nullopt, std::nullopt},
      {"true", "true", 1, 1},
      {"false", "false", 0, 0},
      {"7", std::nullopt, 7, 7},
      {"1.9", std::nullopt, 1, 1},
      {"-1.9", std::nullopt, -1, -1},
      {"2147483647", std::nullopt, 2147483647, 2147483647},
      {"-2147483648", std::nullopt, INT32_MIN, INT32_MIN},
      {"2147483648", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json::Value request =
        Parse(c.json ? std::string("{\"k\":") + c.json + "}" : std::string("{}"));
    Params p(request);
    const std::string what = c.json ? c.json : "(absent)";
    if (c.text) {
      EXPECT_EQ(p.Text("k"), *c.text) << what;
    } else {
      EXPECT_ANY_THROW(p.Text("k")) << what;
    }
    if (c.integer) {
      EXPECT_EQ(p.Integer("k"), *c.integer) << what;
    } else {
      EXPECT_ANY_THROW(p.Integer("k")) << what;
    }
    if (c.orDefault) {
      EXPECT_EQ(p.IntegerOr("k", -1), *c.orDefault) << what;
    } else {
      EXPECT_ANY_THROW(p.IntegerOr("k", -1)) << what;
    }
  }
  // Without data there is no object: everything reads as absent.
  Json::Value none;
  EXPECT_EQ(Params(none).Text("k"), "");
  EXPECT_EQ(Params(none).IntegerOr("k", -1), -1);
}

TEST(Methods, The116NamesInTheirOrder) {
  auto m = Methods();
  ASSERT_EQ(m.size(), 116u);
  std::set<std::string_view> names;
  for (const auto& e : m) names.insert(e.name);
  EXPECT_EQ(names.size(), 116u);
  EXPECT_EQ(m[0].name, "KLListDeviceAndCert");
  EXPECT_EQ(m[34].name, "KLPKCS7UnEnvelopB64");
  EXPECT_EQ(m[35].name, "SelectSignCert");
  EXPECT_EQ(m[89].name, "Execute");
  EXPECT_EQ(m[102].name, "GetMachineInfo");
  EXPECT_EQ(m[115].name, "DeleteAllIgnoreDevice");
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "p11disp-");
    ::setenv("MW_REGISTRY_ROOT", dir_.c_str(), 1);
    plugin_ = std::make_unique<P11Plugin>();
  }
  void TearDown() override { ::unsetenv("MW_REGISTRY_ROOT"); }
  std::string dir_;
  std::unique_ptr<P11Plugin> plugin_;
};

TEST_F(Dispatcher, RepliesForBadTextsAndUnknownNames) {
  const std::string unknown = "{\"msg\":\"消息错误\",\"ret\":-1}\n";
  for (const char* name : {"NoSuchMethod", "getdevicecount", "GetDeviceCount ", ""}) {
    EXPECT_EQ(Dispatch(*plugin_, name, "{}"), unknown) << name;
    EXPECT_EQ(Dispatch(*plugin_, name, ""), unknown) << name;
  }
  // Text that is not JSON answers the reader's report, whatever the name.
  std::string errs;
  const std::string bad = "{\"a\":";
  Json::Value v;
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  ASSERT_FALSE(r->parse(bad.data(), bad.data() + bad.size(), &v, &errs));
  Json::Value want;
  want["msg"] = errs;
  want["ret"] = -1;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  EXPECT_EQ(Dispatch(*plugin_, "NoSuchMethod", bad), Json::writeString(w, want) + "\n");
  EXPECT_NE(errs.find("Line 1, Column"), std::string::npos) << errs;
  // Parameters that are no object: the unexpected-failure reply of the frame.
  for (const char* data : {"[1]", "\"text\"", "3", "null"}) {
    EXPECT_ANY_THROW(Dispatch(*plugin_, "GetDevice", data)) << data;
  }
}

}  // namespace
}  // namespace plugins::p11
