#include "mwservice/vqe/manager/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mwservice/common/base64.h"
#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"
#include "mwservice/vqe/vqe.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/log_capture.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"
#include "testing/vqeserver/vqe_server.h"

namespace mw::vqe::manager {
namespace {

using testing::vqeserver::Reply;
using testing::vqeserver::VqeServer;
using namespace std::chrono_literals;

Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string WriteFile(const std::string& dir, const std::string& name, std::string_view data) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// OpenSSL checks the phone's signature over data with the certificate it sent.
void ExpectPhoneSignature(const std::string& certB64, const std::string& sigB64, ByteView data) {
  std::string dir = mw::testing::support::MakeTestDir("vqesig");
  auto der = common::Base64Decode(certB64);
  auto sig = common::Base64Decode(sigB64);
  ASSERT_TRUE(der && sig);
  auto cert = WriteFile(dir, "cert.der", *der);
  auto sigPath = WriteFile(dir, "sig.der", *sig);
  auto dataPath = WriteFile(dir, "data", std::string(data.begin(), data.end()));
  auto pub = testing::support::Shell("openssl x509 -inform DER -in " + cert + " -pubkey -noout > " +
                                     dir + "/pub.pem");
  ASSERT_EQ(pub.first, 0) << pub.second;
  auto v = testing::support::Shell("openssl dgst -sm3 -verify " + dir +
                                   "/pub.pem -sigopt distid:1234567812345678 -signature " +
                                   sigPath + " " + dataPath);
  EXPECT_EQ(v.first, 0) << v.second;
}

// What the QR image is: its size by `file`, its content by `zbarimg`.
std::pair<std::string, std::string> ReadQr(const std::string& pngB64) {
  std::string dir = mw::testing::support::MakeTestDir("vqeqr");
  auto png = common::Base64Decode(pngB64);
  if (!png) return {};
  auto path = WriteFile(dir, "qr.png", *png);
  return {testing::support::Shell("file -b " + path).second,
          testing::support::Shell("(zbarimg -q --raw " + path + " 2>/dev/null)").second};
}

class VqeFlow : public ::testing::Test {
 protected:
  void SetUp() override { common::SetHttpTimeouts(1000ms, 2s); }
  void TearDown() override {
    EXPECT_EQ(dlg->OpenConfirms(), 0u) << "a dialog was left open";
    common::SetHttpTimeouts(common::kDefaultConnectTimeout, common::kDefaultIdleTimeout);
  }
  VQEManager Manager(const std::string& version) {
    return VQEManager("云签", srv.Url() + "/", version, "app-1");
  }
  // The dialog call of op, the last one.
  testing::scripteddialog::DialogCall Shown(const std::string& op) {
    testing::scripteddialog::DialogCall last;
    for (auto& c : dlg->Calls()) {
      if (c.Op == op) last = c;
    }
    return last;
  }
  bool Closed(const std::string& id) {
    for (auto& c : dlg->Calls()) {
      if (c.Op == "CloseConfirm" && c.Name == id) return true;
    }
    return false;
  }

  VqeServer srv;
  testing::scripteddialog::ScopedDialog dlg;
};

TEST_F(VqeFlow, V1LoginShowsTheQrCodeAndEndsByThePoll) {
  srv.Script(testing::vqeserver::kCreateV1, {{.kind = Reply::Created, .lifetime = "abc"}});
  srv.Script(testing::vqeserver::kPollV1, {{.kind = Reply::NoData}, {.kind = Reply::Finished}});
  dlg->StayOpen("ShowVQEConfirm");
  auto m = Manager("v1");
  const Bytes random = Ascii("challenge-1");
  VQECreateOrderParam param{.TransType = 3, .QrCodeType = 2};
  auto r = m.Login(random, &param, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->UserId, "user-1");
  EXPECT_EQ(r->Cert, srv.PhoneCertB64());
  ExpectPhoneSignature(r->Cert, r->Signature, random);

  auto forms = srv.Forms(testing::vqeserver::kCreateV1);
  ASSERT_EQ(forms.size(), 1u);
  testing::vqeserver::Form want = {{"appId", "app-1"},
                                   {"opType", "0"},
                                   {"transType", "3"},
                                   {"qrCodeType", "2"},
                                   {"originalB64", common::Base64Encode("challenge-1")},
                                   {"userId", ""},
                                   {"certId", ""}};
  EXPECT_EQ(forms[0], want);
  auto shown = Shown("ShowVQEConfirm");
  EXPECT_EQ(shown.Extra["title"], "登录确认");
  EXPECT_EQ(shown.Extra["qrCodeMessage"], "请打开云签扫码确认");
  EXPECT_EQ(shown.Extra["pushMessage"], "请打开云签确认");
  EXPECT_EQ(shown.Extra["transType"], 0);
  EXPECT_EQ(shown.Extra["qrCodeTimeOut"], kDefaultQrCodeTimeOut);
  EXPECT_TRUE(Closed(shown.Name));
  EXPECT_LE(shown.Name.size(), 19u);
  EXPECT_EQ(shown.Name.find_first_not_of("0123456789"), std::string::npos);

  auto [kind, content] = ReadQr(shown.Extra["qrCode"].get<std::string>());
  EXPECT_NE(kind.find("300 x 300"), std::string::npos) << kind;
  EXPECT_EQ(content, VqeServer::ServiceNo(1) + "\n");
}

TEST_F(VqeFlow, V1QrUpdateAfterALapseFollowsTheNewOrder) {
  // The order lapses; polling pauses until the dialog asks for a new QR code.
  srv.Script(testing::vqeserver::kPollV1, {{.kind = Reply::Lapsed}, {.kind = Reply::Finished}});
  srv.Script(testing::vqeserver::kCreateV1,
             {{.kind = Reply::Created}, {.kind = Reply::Created, .lifetime = "60"}});
  dlg->StayOpen("ShowVQEConfirm");
  auto m = Manager("v1");
  const Bytes data = Ascii("to be signed");
  VQECreateOrderParam param{.TransType = 7, .QrCodeType = 1};
  VQEUiParam texts{.Title = "", .QrCodeMessage = "扫一扫", .PushMessage = ""};
  std::thread person([&] {
    ASSERT_TRUE(dlg->WaitShown(1));
    std::this_thread::sleep_for(1500ms);  // the lapse has been seen
    EXPECT_EQ(srv.Forms(testing::vqeserver::kPollV1).size(), 1u);
    auto u = dlg->UpdateQrCode();
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->QrCodeTimeOut, 60);
    EXPECT_EQ(u->QrCodeMessage, "扫一扫");
    EXPECT_EQ(ReadQr(u->QrCode).second, VqeServer::ServiceNo(2) + "\n");
  });
  auto r = m.Sign(data, "u-42", &param, &texts);
  person.join();
  ASSERT_TRUE(r) << r.error().message;
  ExpectPhoneSignature(r->Cert, r->Signature, data);
  auto creates = srv.Forms(testing::vqeserver::kCreateV1);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].at("transType"), "7");
  EXPECT_EQ(creates[1].at("transType"), "0");
  for (auto& f : creates) {
    EXPECT_EQ(f.at("opType"), "1");
    EXPECT_EQ(f.at("userId"), "u-42");
    EXPECT_EQ(f.at("qrCodeType"), "1");
  }
  auto polls = srv.Forms(testing::vqeserver::kPollV1);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].at("serviceNo"), VqeServer::ServiceNo(1));
  EXPECT_EQ(polls[1].at("serviceNo"), VqeServer::ServiceNo(2));
  EXPECT_EQ(Shown("ShowVQEConfirm").Extra["title"], "签名确认");
  EXPECT_EQ(Shown("ShowVQEConfirm").Extra["qrCodeMessage"], "扫一扫");
}

TEST_F(VqeFlow, CancelOrAFailedPollEndsTheFlowAndClosesTheDialog) {
  auto m = Manager("v2");
  dlg->Refuse("ShowVQEConfirm", common::ui::kUserCancel);
  auto r = m.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, common::ui::kUserCancel);
  EXPECT_TRUE(Closed(Shown("ShowVQEConfirm").Name));

  // The poll's refusal wins over the dialog that is still open.
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Refused, .msg = "用户拒绝签名"}});
  dlg->StayOpen("ShowVQEConfirm");
  r = m.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "用户拒绝签名");
}

// A page that goes while its QR dialog is open: the dialog is closed and the call answered
// as a cancel, before the phone signs; a page gone before the order shows no dialog.
TEST_F(VqeFlow, ThePageGoingEndsItsFlowAndClosesTheDialog) {
  auto m = Manager("v2");
  dlg->StayOpen("ShowVQEConfirm");
  auto page = std::make_shared<common::CancelSignal>();
  std::thread leaves([&] {
    EXPECT_TRUE(dlg->WaitShown(1));
    page->Cancel();
  });
  auto signUnderPage = [&] {
    common::ScopedCancel scope(page);
    return m.Sign(Ascii("doc"), "u-1", nullptr, nullptr);
  };
  auto r = signUnderPage();
  leaves.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "取消操作");
  EXPECT_TRUE(Closed(Shown("ShowVQEConfirm").Name));

  r = signUnderPage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "取消操作");
  size_t shown = 0;
  for (auto& c : dlg->Calls()) shown += c.Op == "ShowVQEConfirm" ? 1 : 0;
  EXPECT_EQ(shown, 1u);
}

TEST_F(VqeFlow, V2WithoutDialogCarriesThePassCodeAndLogsNoneOfIt) {
  testing::support::LogCapture log(true);
  srv.Script(testing::vqeserver::kCreateV2, {{.kind = Reply::Created, .modeType = 1}});
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Finished, .passCode = "PASS-9f8e7d"}});
  auto m = Manager("v2");
  auto r = m.Sign(Ascii("doc"), "u-1", nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  ExpectPhoneSignature(r->Cert, r->Signature, Ascii("doc"));
  EXPECT_TRUE(Shown("ShowVQEConfirm").Op.empty()) << "modeType 1 shows no dialog";
  EXPECT_EQ(m.ServicePassCode(), "PASS-9f8e7d");

  dlg->StayOpen("ShowVQEConfirm");
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Finished}});
  ASSERT_TRUE(m.Login(Ascii("again"), nullptr, nullptr));
  auto creates = srv.Forms(testing::vqeserver::kCreateV2);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].at("servicePassCode"), "");
  EXPECT_EQ(creates[0].at("userId"), "u-1");
  EXPECT_EQ(creates[1].at("servicePassCode"), "PASS-9f8e7d");
  EXPECT_EQ(creates[1].at("userId"), "");
  for (const char* k : {"pdf", "sealPosition", "sealPage", "original", "certId", "clientUuid"}) {
    EXPECT_EQ(creates[1].count(k), 1u) << k;
  }
  EXPECT_TRUE(log.Contains("vqe DEBUG VQWServer Post"));
  EXPECT_FALSE(log.Contains("PASS-9f8e7d")) << log.Text();
  EXPECT_TRUE(log.Contains("servicePassCode=**********&")) << log.Text();
  // The QR dialog of v2 shows the order's content.
  EXPECT_EQ(ReadQr(Shown("ShowVQEConfirm").Extra["qrCode"].get<std::string>()).second,
            VqeServer::Content(2) + "\n");
}

TEST_F(VqeFlow, NoFlowHangs) {
  auto m = Manager("v2");
  auto t0 = std::chrono::steady_clock::now();
  // A server that never answers the creation.
  srv.Script(testing::vqeserver::kCreateV2, {{.kind = Reply::Silent}});
  auto r = m.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("访问手机证书服务端错误: ", 0), 0u) << r.error().message;

  // A dialog ended without an answer; the order runs out before the phone signs.
  srv.Script(testing::vqeserver::kCreateV2, {{.kind = Reply::Created, .lifetime = "1"}});
  dlg->Answer("ShowVQEConfirm");
  r = m.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "等待移动证书确认超时");

  // A lapsed v1 order with no dialog left to renew it.
  auto m1 = Manager("v1");
  srv.Script(testing::vqeserver::kPollV1, {{.kind = Reply::Lapsed}});
  dlg->Answer("ShowVQEConfirm");
  r = m1.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "移动证书订单已失效，请重新发起");

  // A poll that never answers, with the dialog open.
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Silent}});
  dlg->StayOpen("ShowVQEConfirm");
  r = m.Login(Ascii("x"), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

TEST_F(VqeFlow, ServerRepliesThatAreNoOrder) {
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {{.kind = Reply::Refused, .msg = "应用未授权"}, "应用未授权"},
      {{.kind = Reply::Http, .httpStatus = 302, .body = "{}"},
       "访问手机证书服务端错误: 连接云签错误：HTTP Code: 302"},
      // 201 passes the status check; its reply is read.
      {{.kind = Reply::Http, .httpStatus = 201, .body = R"({"status":5,"msg":"余额不足"})"},
       "余额不足"},
      {{.kind = Reply::Http, .httpStatus = 204, .body = ""}, ""},
      {{.kind = Reply::Http, .httpStatus = 200, .body = "<html>"}, ""},
  };
  auto m = Manager("v2");
  for (auto& c : cases) {
    srv.Script(testing::vqeserver::kCreateV2, {c.reply});
    auto r = m.Login(Ascii("x"), nullptr, nullptr);
    ASSERT_FALSE(r) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message, c.error);
    } else {  // the decoder's own error, not wrapped
      EXPECT_EQ(r.error().message.find("访问手机证书服务端错误"), std::string::npos)
          << r.error().message;
    }
  }
  EXPECT_TRUE(dlg->Calls().empty()) << "no order, no dialog";
}

TEST(VqeUrl, OneTrailingSlashIsDropped) {
  EXPECT_EQ(getUrl("http://h/", "/interface/v1/createQrCode"),
            "http://h/interface/v1/createQrCode");
  EXPECT_EQ(getUrl("http://h//", "/p"), "http://h//p");
  EXPECT_EQ(getUrl("http://h", "/p"), "http://h/p");
}

TEST(VqeUrl, ConfirmTexts) {
  VQEManager m("云签", "", "v2", "");
  VQEUiParam onlyQr{.Title = "", .QrCodeMessage = "扫码", .PushMessage = ""};
  auto p = m.getVQEConfirmParam("sign", &onlyQr);
  EXPECT_EQ(p.Title, "签名确认");
  EXPECT_EQ(p.QrCodeMessage, "扫码");
  EXPECT_EQ(p.PushMessage, "请打开云签确认");
  EXPECT_EQ(m.getVQEConfirmParam("other", nullptr).Title, "");
}

}  // namespace
}  // namespace mw::vqe::manager
