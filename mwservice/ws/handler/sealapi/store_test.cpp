#include "mwservice/ws/handler/sealapi/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/cloud/fake_cloud.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::ws::handler::sealapi::store_test {
namespace {

using json::Value;
using middleware::testing::kUserPin;
using mw::testing::cloud::Answer;
using testing::kInitFailure;
using testing::kParamError;
using testing::Refusal;

constexpr char kOk[] = R"({"ret":0})";
constexpr char kNoUi[] = R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})";
// "K2章" and "财务专用章" in GBK.
constexpr char kK2Line[] = "ZSK2=K2\xD5\xC2=1\n";
constexpr char kA1Line[] = "ZSA1=\xB2\xC6\xCE\xF1\xD7\xA8\xD3\xC3\xD5\xC2=1\n";

// Every file of the soft key copy in skf/<folder>, by path.
std::map<std::string, std::string> StoreFiles(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(middleware::testing::StoreOf(folder))) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The fixture's keys under "sa", and a cloud context "cl" over the fake service. The store
// methods below act on k2, which holds the seal K2 (K2章) and no SealInfo.
class StoreTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    UseConfig(R"({"stand-alone": [{"name": "sa"}],
                  "cloud": [{"name": "cl", "server-url": ")" +
              cloud_.Url() + R"(", "app-id": "app", "app-key": "key"}]})");
  }

  std::string K2Sn() { return k2s_->Parsed().serialDecimal; }
  // A request on k2's certificate with the fields.
  std::string OnK2(const Value& fields = Value::object()) {
    Value v = {{"certSn", K2Sn()}};
    v.update(fields);
    return v.dump();
  }
  // k2's index as the key's SKF library reads it back.
  std::string Index2() { return FileText(*app2_, seal::context::stand_alone::kSealIndexFile); }
  std::string Der(const std::string& b64) { return *common::Base64Decode(b64); }
  // The serials ListSeal of "sa" gives for k2's certificate, in order.
  std::vector<std::string> ListedOnK2() {
    std::vector<std::string> out;
    const Value reply = Value::parse(Call("ListSeal", OnK2({{"context", "sa"}})));
    for (const auto& s : reply["seals"]) out.push_back(s["sealSn"]);
    return out;
  }
  std::vector<mw::testing::cloud::Call> CloudCalls(const std::string& path) {
    std::vector<mw::testing::cloud::Call> out;
    for (auto& c : cloud_.Calls())
      if (c.path == path) out.push_back(c);
    return out;
  }

  mw::testing::cloud::FakeCloud cloud_{"app", "key"};
};

TEST_F(StoreTest, SealsWrittenReorderedAndDeletedOnAKey) {
  const std::string a = Seal({k2s_}, "A1", "财务专用章"), b = Seal({k2s_}, "B2", "B", true),
                    c = Seal({k2s_}, "C3", "C");
  const std::string k1Index = FileText(*app1_, seal::context::stand_alone::kSealIndexFile);

  // B2 is of sealType "1": it goes first; each record with both members keeps its file.
  const Value infos = Value::array({{{"sn", "A1"}, {"sealType", "2"}, {"appId", "app"}},
                                    {{"sn", "B2"}, {"sealType", "1"}, {"appId", "app"}}});
  EXPECT_EQ(
      Call("WriteSeals",
           OnK2({{"password", kUserPin}, {"seals", Value::array({a, b})}, {"sealInfoes", infos}})),
      kOk);
  EXPECT_EQ(Index2(), std::string("ZSB2=B=2\n") + kK2Line + kA1Line);
  EXPECT_EQ(FileText(*app2_, "ZSA1"), Der(a));
  EXPECT_EQ(FileText(*app2_, "ZSB2"), Der(b));
  EXPECT_EQ(FileText(*app2_, "SealInfoA1"), R"({"sn":"A1","sealType":"2","appId":"app"})");
  EXPECT_EQ(FileText(*app2_, "SealInfoB2"), R"({"sn":"B2","sealType":"1","appId":"app"})");
  EXPECT_EQ(ListedOnK2(), (std::vector<std::string>{"B2", "K2", "A1"}));

  // sealType "1" without appId puts C3 first and keeps no file of it: the order then puts
  // back the seal whose SealInfo says "1".
  EXPECT_EQ(Call("WriteSeals", OnK2({{"seals", Value::array({c})},
                                     {"sealInfoes", Value::array({{{"sealType", "1"}}})}})),
            kOk);
  EXPECT_EQ(Index2(), std::string("ZSC3=C=1\nZSB2=B=2\n") + kK2Line + kA1Line);
  EXPECT_FALSE(Has(*app2_, "SealInfoC3"));
  EXPECT_EQ(Call("ChangeSealsOrder", OnK2()), R"({"ret":0,"result":{"isOrdered":true}})");
  EXPECT_EQ(Index2(), std::string("ZSB2=B=2\nZSC3=C=1\n") + kK2Line + kA1Line);

  // A serial the key does not hold beside one it does is passed over.
  EXPECT_EQ(Call("DeleteSeals", OnK2({{"sealSns", Value::array({"B2", "nope"})}})), kOk);
  EXPECT_EQ(Index2(), std::string("ZSC3=C=1\n") + kK2Line + kA1Line);
  EXPECT_FALSE(Has(*app2_, "ZSB2"));
  EXPECT_FALSE(Has(*app2_, "SealInfoB2"));
  EXPECT_EQ(Call("ChangeSealsOrder", OnK2()), R"({"ret":0,"result":{"isOrdered":false}})");

  // No serial: every seal goes, with its SealInfo; again on an empty key is no error.
  EXPECT_EQ(Call("DeleteSeals", OnK2({{"sealSns", Value::array()}})), kOk);
  for (const char* name :
       {seal::context::stand_alone::kSealIndexFile, "ZSA1", "ZSC3", "ZSK2", "SealInfoA1"})
    EXPECT_FALSE(Has(*app2_, name)) << name;
  EXPECT_TRUE(ListedOnK2().empty());
  EXPECT_EQ(Call("DeleteSeals", OnK2()), kOk);
  EXPECT_EQ(Call("ChangeSealsOrder", OnK2()), R"({"ret":0,"result":{"isOrdered":false}})");
  EXPECT_EQ(Call("DeleteSeals", OnK2({{"sealSns", Value::array({"A1"})}})),
            Refusal("设备中没有印章"));

  EXPECT_EQ(FileText(*app1_, seal::context::stand_alone::kSealIndexFile), k1Index);
}

TEST_F(StoreTest, MakeAndWriteTxSealsBindsThemToTheKeyCertificate) {
  const Value record = {
      {"userName", "张三"},
      {"sealName", "合同章"},
      {"holder", "张三"},
      {"sealPicWidth", 42},
      {"sealPicHeight", 40},
      {"inputTransPicB64", common::Base64Encode(std::string("\x89PNG\r\n\x1a\n\x00\x00", 10))},
      {"certCn", "not used"},
      {"sealType", "2"},
      {"appId", "biz"}};
  Value first = record;
  first["sealType"] = "1";
  const std::string text =
      Call("MakeAndWriteTxSeals",
           OnK2({{"password", kUserPin}, {"sealDatas", Value::array({record, first})}}));
  const Value sns = Value::parse(text)["data"]["sealSn"];
  ASSERT_EQ(sns.size(), 2u) << text;
  const std::string sn0 = sns[0], sn1 = sns[1];
  EXPECT_EQ(text, R"({"ret":0,"data":{"sealSn":[")" + sn0 + R"(",")" + sn1 + R"("]}})");

  // 合同章 in GBK; TX seals are of index type 0.
  EXPECT_EQ(Index2(), "ZS" + sn1 + "=\xBA\xCF\xCD\xAC\xD5\xC2=0\n" + kK2Line + "ZS" + sn0 +
                          "=\xBA\xCF\xCD\xAC\xD5\xC2=0\n");
  EXPECT_EQ(FileText(*app2_, "SealInfo" + sn0),
            R"({"sn":")" + sn0 + R"(","sealType":"2","appId":"biz"})");
  // certIdType 0 without certIdName: bound by type 1 to the key certificate's G or CN.
  for (const auto& sn : {sn0, sn1}) {
    const std::string der = FileText(*app2_, "ZS" + sn);
    auto tx = seal::asn1::ParseSealTx(
        seal::asn1::ByteView(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(tx->TBS.Binding.CertBindingType, 1);
    EXPECT_TRUE(tx->VerifyCertBinding(seal::asn1::testing::B64(k2s_->Der())));
    EXPECT_FALSE(tx->VerifyCertBinding(seal::asn1::testing::B64(s1_->Der())));
  }
}

// A request the store or the seal maker refuses leaves every file of the key as it was.
TEST_F(StoreTest, RefusedRequestsChangeNothingOnTheKey) {
  ASSERT_TRUE(middleware::Login(*app2_, kUserPin));
  const std::string a = Seal({k2s_}, "A1"), b = Seal({k2s_}, "B2");
  const Value made = {{"userName", "张三"},
                      {"holder", "张三"},
                      {"inputTransPicB64", common::Base64Encode("GIF89a\x01\x00")},
                      {"sealType", "1"}};
  Value noHolder = made, untyped = made, shortPicture = made;
  noHolder.erase("holder");
  untyped.erase("sealType");
  shortPicture["inputTransPicB64"] = common::Base64Encode("GIF");
  struct Case {
    const char* method;
    Value fields;
    std::string reply;
  } cases[] = {
      {"WriteSeals",
       {{"seals", Value::array({a, b})}, {"sealInfoes", Value::array({{{"sealType", "1"}}})}},
       Refusal("印章附加信息必须和印章个数一致")},
      {"MakeAndWriteTxSeals",
       {{"sealDatas", Value::array({made, noHolder})}},
       Refusal("必须设置持有者")},
      {"MakeAndWriteTxSeals",
       {{"sealDatas", Value::array({made, untyped})}},
       Refusal("印章附加信息必须和印章个数一致")},
      // Too short to tell its type.
      {"MakeAndWriteTxSeals",
       {{"sealDatas", Value::array({shortPicture})}},
       Refusal("不支持的图片类型")},
      {"DeleteSeals", {{"sealSns", Value::array({"A1"})}}, Refusal("没有找到要删除的印章")},
      {"ChangeSealsOrder", Value::object(), Refusal("没有读取到印章附加数据，无法调整顺序")},
  };
  const auto before = StoreFiles("b");
  ASSERT_FALSE(before.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.fields.dump());
    EXPECT_EQ(Call(c.method, OnK2(c.fields)), c.reply);
    EXPECT_EQ(StoreFiles("b"), before);
  }
}

TEST_F(StoreTest, PinIsAskedOnlyWhenTheKeyIsNotLoggedIn) {
  middleware::ui::InstallUi();
  mw::testing::scripteddialog::ScopedDialog dialog;
  const Value write = {{"seals", Value::array({Seal({k2s_}, "P1", "P")})}};
  Value wrongPin = write;
  wrongPin["password"] = "wrong-pin-7";

  // The service takes k2 as logged out: the PIN dialog, or the password given, decides.
  dialog->Refuse("LoginCert", "取消操作");
  EXPECT_EQ(Call("WriteSeals", OnK2(write)), Refusal("取消操作"));
  EXPECT_EQ(Call("WriteSeals", OnK2(wrongPin)), Refusal("设备密码错误"));
  EXPECT_FALSE(Has(*app2_, "ZSP1"));
  dialog->Answer("LoginCert", kUserPin);
  EXPECT_EQ(Call("WriteSeals", OnK2(write)), kOk);
  EXPECT_TRUE(Has(*app2_, "ZSP1"));
  ASSERT_EQ(dialog->Calls().size(), 2u);
  EXPECT_EQ(dialog->Calls()[1].Name, middleware::testing::CnOf("k2", "S", true));

  // Logged in now: nothing is asked, and a password is not looked at.
  EXPECT_EQ(Call("DeleteSeals", OnK2({{"sealSns", Value::array({"P1"})}})), kOk);
  EXPECT_EQ(Call("WriteSeals", OnK2(wrongPin)), kOk);
  EXPECT_EQ(dialog->Calls().size(), 2u);
  EXPECT_EQ(dialog->Pending(), 0u);
  EXPECT_EQ(LogText().find("wrong-pin-7"), std::string::npos);

  // Logged out again without a login hook.
  ASSERT_TRUE(middleware::Logout(*app2_));
  middleware::SetLoginer(nullptr);
  EXPECT_EQ(Call("DeleteSeals", OnK2()), kNoUi);
  EXPECT_TRUE(Has(*app2_, "ZSP1"));
}

TEST_F(StoreTest, TemporarySealsOfTheCloudContext) {
  const std::string cert = seal::asn1::testing::B64(k2s_->Der());
  const std::string gen = Value{{"context", "cl"}, {"pic", "cGlj"},   {"picType", "png"},
                                {"cert", cert},    {"sealWidth", 40}, {"sealHeight", 30}}
                              .dump();
  cloud_.SetAnswer("/seal/api/addTmpSeal", Answer::Ok("", "dG1w"));
  EXPECT_EQ(Call("GenTmpSeal", gen), R"({"ret":0,"seal":"dG1w"})");
  ASSERT_EQ(CloudCalls("/seal/api/addTmpSeal").size(), 1u);
  const auto form = CloudCalls("/seal/api/addTmpSeal")[0].form;
  EXPECT_EQ(form.at("sealName"), middleware::testing::CnOf("k2", "S", true));
  EXPECT_EQ(form.at("sealPicB64"), "cGlj");
  EXPECT_EQ(form.at("sealPicType"), "png");
  EXPECT_EQ(form.at("sealWidth"), "40");
  EXPECT_EQ(form.at("sealHeight"), "30");
  EXPECT_EQ(form.at("cert"), cert);

  cloud_.SetAnswer("/seal/api/addTmpSeal", Answer::Failed(1, 0, "服务不可用"));
  size_t from = LogText().size();
  EXPECT_EQ(Call("GenTmpSeal", gen), Refusal("服务不可用"));
  EXPECT_NE(LogText().find("seal [ERROR] GenTmpSeal 服务不可用", from), std::string::npos);

  struct Case {
    Answer answer;
    std::string reply;
  } cases[] = {
      {Answer::Failed(1, 0, "印章不存在"), R"({"ret":0,"tmpSeal":true})"},
      {Answer::Ok("", {{"sealSn", ""}}), R"({"ret":0,"tmpSeal":true})"},
      {Answer::Ok("", {{"sealSn", "T1"}}), R"({"ret":0,"tmpSeal":false})"},
      {Answer::Failed(1, 0, "服务不可用"), Refusal("服务不可用")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    cloud_.SetAnswer("/seal/api/getFullSeal", c.answer);
    from = LogText().size();
    EXPECT_EQ(Call("IsTmpSeal", R"({"context":"cl","sealSn":"T1"})"), c.reply);
    EXPECT_EQ(LogText().find("seal [ERROR] IsTmpSeal", from) != std::string::npos,
              c.reply.find("tmpSeal") == std::string::npos);
    EXPECT_EQ(CloudCalls("/seal/api/getFullSeal").back().form.at("sealSn"), "T1");
  }

  // A stand-alone context makes no temporary seals and so holds none.
  EXPECT_EQ(Call("GenTmpSeal", R"({"context":"sa","pic":"cGlj","cert":")" + cert + R"("})"),
            Refusal("签章环境不支持生成临时印章功能"));
  EXPECT_EQ(Call("IsTmpSeal", R"({"context":"sa","sealSn":"K2"})"), R"({"ret":0,"tmpSeal":false})");
  EXPECT_EQ(CloudCalls("/seal/api/addTmpSeal").size(), 2u);
}

// Each failure before the store or the context is asked, with the log line it writes or not.
TEST_F(StoreTest, ErrorReplies) {
  const std::string none;  // no error line at all
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
    std::string logged;  // what follows "seal [ERROR] " in the line written
  } cases[] = {
      {"WriteSeals", "", kParamError, "WriteSeals "},
      {"WriteSeals", R"({"seals":"x"})", kParamError, "WriteSeals "},
      {"WriteSeals", R"({"seals":[]})", kParamError, none},
      {"WriteSeals", R"({"certSn":"1"})", kParamError, none},
      {"DeleteSeals", "[]", kParamError, "DeleteSeals "},
      {"ChangeSealsOrder", "{", kParamError, "ChangeSealsOrderRequest "},
      {"MakeAndWriteTxSeals", R"({"sealDatas":[]})", kParamError, none},
      {"MakeAndWriteTxSeals", R"({"sealDatas":[{"sealPicWidth":"42"}]})", kParamError,
       "MakeAndWriteTxSeals "},
      {"GenTmpSeal", R"({"context":"cl","pic":"cGlj"})", kParamError, none},
      {"GenTmpSeal", R"({"context":"cl","pic":"cGlj","cert":"x","sealWidth":"40"})", kParamError,
       "GenTmpSeal "},
      {"IsTmpSeal", R"({"context":"cl"})", kParamError, none},
      {"IsTmpSeal", R"({"context":"cl","sealSn":1})", kParamError, "IsTmpSeal "},
      {"GenTmpSeal", R"({"context":"nope","pic":"p","cert":"c"})", kInitFailure,
       "GenTmpSeal 印章环境不存在"},
      {"IsTmpSeal", R"({"context":"SA","sealSn":"K2"})", kInitFailure, "IsTmpSeal 印章环境不存在"},
      {"WriteSeals", R"({"certSn":"1","seals":["x"]})", Refusal("指定的证书不存在"), none},
      // Four signing certificates and no chooser.
      {"DeleteSeals", "{}", kNoUi, none},
      // A store failure is answered as it is.
      {"WriteSeals", OnK2({{"password", kUserPin}, {"seals", Value::array({"eA=="})}}),
       CreateErrorResponse("WriteSeals", seal::asn1::ParseSealB64("eA==").error()), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param);
    const size_t from = LogText().size();
    EXPECT_EQ(Call(c.method, c.param), c.reply);
    const std::string lines = LogText().substr(from);
    EXPECT_EQ(lines.find("seal [ERROR] " + c.logged) != std::string::npos, !c.logged.empty())
        << lines;
    if (!c.logged.empty()) {
      EXPECT_EQ(lines.find("seal [ERROR] ", lines.find("seal [ERROR] ") + 1), std::string::npos)
          << "one line only: " << lines;
    }
  }
}

// With no key plugged in, the store methods have no certificate to act on.
class StoreWithoutKeysTest : public middleware::testing::TreeTest {};

TEST_F(StoreWithoutKeysTest, NoSigningCertificate) {
  Load();
  mw::ws::handler::sealapi::testing::SealTestService service;
  auto page = service.Connect();
  ASSERT_TRUE(page);
  const std::pair<const char*, const char*> calls[] = {
      {"WriteSeals", R"({"seals":["eA=="]})"},
      {"DeleteSeals", "{}"},
      {"MakeAndWriteTxSeals", R"({"sealDatas":[{}]})"},
      {"ChangeSealsOrder", "{}"}};
  for (const auto& [method, param] : calls) {
    EXPECT_EQ(page->Call(method, param).value_or(""), Refusal("没有找到证书")) << method;
  }
}

}  // namespace
}  // namespace mw::ws::handler::sealapi::store_test
