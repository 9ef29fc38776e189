// The data objects of a soft key over a real connection: listed, read, replaced and deleted,
// with the data-change frames and the rights of private objects.
#include "mwservice/ws/handler/mwapi/data_objects.h"

#include "mwservice/ws/handler/mwapi/enrol_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace testing;

class MwDataObjects : public EnrolTest {
 protected:
  std::string SnOf(int kind) { return middleware::GetCerts(kind).at(0)->Parsed().serialDecimal; }
  std::string Read(const std::string& where, const std::string& name) {
    return Raw("ReadData", "{" + where + R"(,"name":")" + name + R"(","dataFormat":"text"})");
  }
};

TEST_F(MwDataObjects, NoKeyNoObjects) {
  Start();
  EXPECT_EQ(Raw("GetDatas", ""), R"({"ret":0,"datas":[]})");
  EXPECT_EQ(Raw("GetDatas", "null"), R"({"ret":0,"datas":[]})");
}

TEST_F(MwDataObjects, WriteListReadReplaceDelete) {
  MakeEnrolKey({Sm2("C1")});
  Start();
  const std::string path = std::string(R"("path":"/)") + kDeviceId + "/" + kAppName + "\"";
  EXPECT_EQ(Raw("GetDatas", ""), R"({"ret":0,"datas":[]})");
  // Not logged in: the PIN dialog first.
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Raw("WriteData", "{" + path + R"(,"name":"f1","data":"hello","dataFormat":"text"})"),
            R"({"ret":0})");
  EXPECT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(Changes(), std::vector<std::string>{"5:f1"});

  const std::string listed =
      Str({{"ret", 0},
           {"datas", {{{"name", "f1"}, {"path", std::string("/") + kDeviceId + "/" + kAppName}}}}});
  EXPECT_EQ(Raw("GetDatas", ""), listed);
  EXPECT_EQ(Raw("GetDatas", "{" + path + "}"), listed);
  EXPECT_EQ(Raw("GetDatas", std::string(R"({"path":"KeyA-k1/DEZU_ECC_APP"})")),
            R"({"ret":0,"datas":[]})");
  const std::string signSn = SnOf(middleware::CertKindSign);
  const std::string encSn = SnOf(middleware::CertKindCrypt);
  for (const auto& sn : {signSn, encSn}) {
    EXPECT_EQ(Raw("GetDatas", R"({"sn":")" + sn + "\"}"), listed);
  }
  EXPECT_EQ(Raw("GetDatas", R"({"sn":"1"})").rfind(R"({"ret":-)", 0), 0u);
  auto item = Json::parse(listed)["datas"][0];
  EXPECT_EQ(Read(R"("path":")" + item["path"].get<std::string>() + "\"", "f1"),
            R"({"ret":0,"data":"hello"})");

  // Replaced by a longer and then a shorter one.
  for (const std::string& data : {std::string(300, 'x'), std::string("y")}) {
    EXPECT_EQ(Raw("WriteData",
                  "{" + path + R"(,"name":"f1","dataFormat":"text","data":")" + data + "\"}"),
              R"({"ret":0})");
    EXPECT_EQ(Read(path, "f1"), Str({{"ret", 0}, {"data", data}}));
    EXPECT_EQ(Changes(), std::vector<std::string>{"5:f1"});
  }
  EXPECT_EQ(dialog_->Calls().size(), 1u);

  // The certificate's application by either serial; only a signing one for a delete.
  EXPECT_EQ(Read(R"("sn":")" + encSn + "\"", "f1"), R"({"ret":0,"data":"y"})");
  EXPECT_EQ(Raw("DeleteData", R"({"sn":")" + encSn + R"(","name":"f1"})"),
            R"({"ret":-1,"msg":"指定的证书不存在"})");
  EXPECT_EQ(Raw("DeleteData", R"({"sn":")" + signSn + R"(","name":"f1"})"), R"({"ret":0})");
  EXPECT_EQ(Changes(), std::vector<std::string>{"6:f1"});
  EXPECT_EQ(Read(path, "f1").rfind(R"({"ret":-1,)", 0), 0u);
  EXPECT_EQ(Raw("GetDatas", ""), R"({"ret":0,"datas":[]})");

  for (const auto& [method, param] : std::vector<std::pair<std::string, std::string>>{
           {"ReadData", "{" + path + "}"},
           {"WriteData", "{" + path + R"(,"name":"f2"})"},
           {"WriteData", ""},
           {"DeleteData", ""},
           {"ReadData", R"({"name":5})"}}) {
    EXPECT_EQ(Raw(method, param), R"({"ret":-535822334,"msg":"参数格式错误"})") << method << param;
  }
  EXPECT_EQ(Raw("ReadData", R"({"path":"KeyA-k1","name":"f1"})"),
            R"({"ret":-1,"msg":"路径格式不正确"})");
}

TEST_F(MwDataObjects, PrivateObjectNeedsTheLoginToBeRead) {
  MakeEnrolKey({Sm2("C1")});
  Start();
  const std::string app = std::string(R"("app":")") + kAppName + "\"";
  const std::string path = std::string(R"("path":"KeyA-k1/)") + kAppName + "\"";
  Call("LoginDevice", "{" + app + "," + kPin + "}");
  for (const auto& [name, isPrivate] : {std::pair{"open", false}, std::pair{"private", true}}) {
    EXPECT_EQ(Raw("WriteData", "{" + path + R"(,"dataFormat":"text","name":")" + name +
                                   R"(","data":"text of )" + name + R"(","isReadNeedLogin":)" +
                                   (isPrivate ? "true" : "false") + "}"),
              R"({"ret":0})");
  }
  Call("LogoutDevice", "{" + app + "}");
  EXPECT_EQ(Read(path, "open"), R"({"ret":0,"data":"text of open"})");
  EXPECT_EQ(Read(path, "private").rfind(R"({"ret":-1,)", 0), 0u);
  EXPECT_TRUE(dialog_->Calls().empty());
  Call("LoginDevice", "{" + app + "," + kPin + "}");
  EXPECT_EQ(Read(path, "private"), R"({"ret":0,"data":"text of private"})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
