#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/vqe/manager/manager.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"
#include "testing/vqeserver/vqe_server.h"

namespace mw::vqe::manager {
namespace {

using namespace middleware::testing;  // NOLINT: the key tree of the soft keys
using testing::vqeserver::Reply;
using testing::vqeserver::VqeServer;
using Json = json::Value;

Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class CommonLoginTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("cl", "KeyA", "soft-a");
    ContainerSpec c = Sm2("C0");
    c.cn = "Alice;Admin";
    c.serialHex = "0A1B";
    MakeKey("cl", "KeyA", {c, Sm2("C1")});
    Load();
  }
  VQEManager Manager(const std::string& version) {
    return VQEManager("云签", srv.Url(), version, "app-1");
  }
  testing::scripteddialog::DialogCall Shown() {
    testing::scripteddialog::DialogCall last;
    for (auto& call : dlg->Calls()) {
      if (call.Op == "ShowCommonLoginConfirm") last = call;
    }
    return last;
  }

  std::string tmpDir = mw::testing::support::MakeTestDir("commonlogin");
  mw::testing::support::ScopedEnv tmp{"TMPDIR", tmpDir};
  VqeServer srv;
  testing::scripteddialog::ScopedDialog dlg;
};

TEST_F(CommonLoginTest, UsbKeyLoginSignsTheChallengeAndRemembersTheType) {
  auto m = Manager("v2");
  const Bytes challenge = Ascii("challenge-42");
  const std::vector<std::string> names = {"Alice;Admin", CnOf("KeyA", "C1", true)};
  const std::string joined = "Alice；Admin;" + CnOf("KeyA", "C1", true);
  dlg->StayOpen("ShowCommonLoginConfirm");
  std::thread person([&] {
    ASSERT_TRUE(dlg->WaitShown(1));
    auto list = dlg->RefreshCertList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->CertList, joined);
    auto pin = dlg->GetPasswordParam(1);
    ASSERT_TRUE(pin) << pin.error().message;
    EXPECT_GT(pin->MaxRetryCount, 0);
    EXPECT_EQ(dlg->GetPasswordParam(2).error().message, "错误的证书索引");
    // A key arrives: the open dialog gets the new list.
    middleware::FireEvent(middleware::EventDeviceInsert, middleware::EventDataDevice{"KeyB", {}});
    ASSERT_TRUE(TreeTest::Eventually([&] {
      for (auto& call : dlg->Calls()) {
        if (call.Op == "UpdateConfirm") return true;
      }
      return false;
    }));
    EXPECT_TRUE(dlg->Finish({{"type", "ukey"}, {"password", kUserPin}, {"selectCert", 0}}));
  });
  auto r = m.CommonLogin(challenge, "webapp", "", nullptr, nullptr);
  person.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Type, "ukey");
  EXPECT_EQ(r->UserId, "2587");

  auto shown = Shown();
  EXPECT_EQ(shown.Names, names);
  EXPECT_EQ(shown.Extra["defaultType"], "");
  EXPECT_EQ(shown.Extra["title"], "");
  EXPECT_EQ(shown.Extra["qrCode"], "");
  EXPECT_TRUE(srv.Forms(testing::vqeserver::kCreateV2).empty()) << "no order for the USB key";
  for (auto& call : dlg->Calls()) {
    if (call.Op != "UpdateConfirm") continue;
    EXPECT_EQ(call.Name, shown.Name);
    EXPECT_EQ(call.Extra["name"], "refreshCertList");
    EXPECT_EQ(call.Extra["data"], (Json{{"certList", joined}}));
  }
  EXPECT_EQ(dlg->OpenConfirms(), 0u);

  // OpenSSL checks the signature with the certificate.
  auto der = common::Base64Decode(r->Cert);
  auto sig = common::Base64Decode(r->Signature);
  ASSERT_TRUE(der && sig);
  std::string dir = mw::testing::support::MakeTestDir("clsig");
  std::ofstream(dir + "/c.der", std::ios::binary) << *der;
  std::ofstream(dir + "/s.der", std::ios::binary) << *sig;
  std::ofstream(dir + "/d", std::ios::binary) << "challenge-42";
  auto v = testing::support::Shell(
      "openssl x509 -inform DER -in " + dir + "/c.der -pubkey -noout > " + dir +
      "/p.pem && openssl dgst -sm3 -verify " + dir +
      "/p.pem -sigopt distid:1234567812345678 -signature " + dir + "/s.der " + dir + "/d");
  EXPECT_EQ(v.first, 0) << v.second;

  // The remembered type: in the user's temporary folder, 0600, indented, no final newline.
  auto path = CommonLoginDataPath("webapp");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmpDir + "/zavro_common_login_webapp.json");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(*path), "{\n  \"lastType\": \"ukey\"\n}");

  // The next login opens on the USB key; an index off the list fails.
  for (int index : {-1, 2}) {
    dlg->Answer("ShowCommonLoginConfirm",
                {{"type", "ukey"}, {"password", kUserPin}, {"selectCert", index}});
    auto bad = m.CommonLogin(challenge, "webapp", "", nullptr, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "错误的证书选择索引");
    EXPECT_EQ(Shown().Extra["defaultType"], "ukey");
  }
  // No type or a cancel.
  dlg->Answer("ShowCommonLoginConfirm", {{"type", ""}});
  EXPECT_EQ(m.CommonLogin(challenge, "webapp", "", nullptr, nullptr).error().message,
            common::ui::kUserCancel);
}

TEST_F(CommonLoginTest, PhoneLoginCreatesTheOrderFirst) {
  auto m = Manager("v2");
  const Bytes challenge = Ascii("c-7");
  VQECreateOrderParam param{.TransType = 2, .QrCodeType = 1};
  srv.Script(testing::vqeserver::kPollV2,
             {{.kind = Reply::Finished, .passCode = "pc-1", .userId = "u-5"}});
  dlg->StayOpen("ShowCommonLoginConfirm");
  auto r = m.CommonLogin(challenge, "webapp", "mkey", &param, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Type, "mkey");
  EXPECT_EQ(r->UserId, "u-5");
  EXPECT_EQ(r->Cert, srv.PhoneCertB64());
  EXPECT_EQ(m.ServicePassCode(), "pc-1");
  auto shown = Shown();
  EXPECT_EQ(shown.Extra["title"], "登录确认");
  EXPECT_EQ(shown.Extra["transType"], 2);
  EXPECT_NE(shown.Extra["qrCode"], "");
  auto creates = srv.Forms(testing::vqeserver::kCreateV2);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].at("transType"), "2");
  EXPECT_EQ(creates[0].at("opType"), "0");
  EXPECT_EQ(ReadAll(tmpDir + "/zavro_common_login_webapp.json"), "{\n  \"lastType\": \"mkey\"\n}");

  // A failed first order shows no dialog.
  size_t calls = dlg->Calls().size();
  srv.Script(testing::vqeserver::kCreateV2, {{.kind = Reply::Refused, .msg = "订单创建失败"}});
  auto bad = m.CommonLogin(challenge, "webapp", "", nullptr, nullptr);  // remembered "mkey"
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "订单创建失败");
  EXPECT_EQ(dlg->Calls().size(), calls);

  // The dialog answers "mkey" before the phone has signed.
  dlg->Answer("ShowCommonLoginConfirm", {{"type", "mkey"}});
  bad = m.CommonLogin(challenge, "webapp", "mkey", nullptr, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "缺少移动证书服务器返回数据");
}

TEST_F(CommonLoginTest, UsbKeyDefaultOrdersOnlyWhenTheDialogAsksForAQrCode) {
  auto m = Manager("v1");
  dlg->StayOpen("ShowCommonLoginConfirm");
  srv.Script(testing::vqeserver::kPollV1, {{.kind = Reply::Finished}});
  std::thread person([&] {
    ASSERT_TRUE(dlg->WaitShown(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(srv.Forms(testing::vqeserver::kPollV1).empty()) << "no order yet, no poll";
    auto u = dlg->UpdateQrCode();
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->QrCodeMessage, "请打开云签扫码确认");
  });
  auto r = m.CommonLogin(Ascii("c"), "webapp", "ukey", nullptr, nullptr);
  person.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Type, "mkey");
  auto creates = srv.Forms(testing::vqeserver::kCreateV1);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].at("transType"), "0");
  EXPECT_EQ(srv.Forms(testing::vqeserver::kPollV1).at(0).at("serviceNo"), VqeServer::ServiceNo(1));
}

TEST_F(CommonLoginTest, RememberedFileIsNeverFollowedAndOddNamesTouchNone) {
  for (const char* name : {"a/b", "a\\b", "c:d", "x\ny", "..\\up"}) {
    EXPECT_FALSE(CommonLoginDataPath(name)) << name;
    EXPECT_FALSE(SaveCommonLoginData(name, "ukey")) << name;
    EXPECT_FALSE(LoadCommonLoginData(name)) << name;
  }
  // A link planted under the file's name: not read, and replaced rather than written through.
  const std::string target = tmpDir + "/elsewhere.json";
  std::ofstream(target) << R"({"lastType":"mkey"})";
  const std::string link = tmpDir + "/zavro_common_login_webapp.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(LoadCommonLoginData("webapp"));
  ASSERT_TRUE(SaveCommonLoginData("webapp", "ukey"));
  EXPECT_EQ(ReadAll(target), R"({"lastType":"mkey"})");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(LoadCommonLoginData("webapp")->LastType, "ukey");
  // Not JSON: no default type.
  std::ofstream(link, std::ios::trunc) << "garbage";
  EXPECT_FALSE(LoadCommonLoginData("webapp"));
}

}  // namespace
}  // namespace mw::vqe::manager
