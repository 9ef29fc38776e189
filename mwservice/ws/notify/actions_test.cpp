#include "mwservice/ws/notify/actions.h"

#include <gtest/gtest.h>

#include <thread>

#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/notification/native/notification_test_support.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/ws/notify/shown_test_support.h"
#include "platform/registry.h"
#include "testing/mgmtserver/mgmt_server.h"
#include "testing/sealmaker/sealmaker.h"

namespace mw::ws::notify {
namespace {

using namespace std::chrono_literals;
using mid::testing::kUserPin;
using mw::testing::mgmtserver::Action;
using mw::testing::mgmtserver::Callback;

const mid::CertIdPolicies kPolicies{{"*", "subject:CN"}};

std::string B64(const mid::Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

class ActionsTest : public mid::testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    dialog_->SetAutoClose(true);
    common::ui::SetCurrentDialog(dialog_);
    common::notification::native::StartNotificationNative(timers_);
    mid::ui::InstallUi();
    mid::testing::AddSoftDriver("m", "SoftKey", "soft");
    auto spec = mid::testing::Sm2("C0");
    spec.cn = "Alice";
    mid::testing::MakeKey("m", "k1", {spec});
    Load();
    cert_ = Sign();
    ASSERT_NE(cert_, nullptr);
    message_.server = server_.Url();
    message_.projectId = "proj 1";
    platform::registry::SetHiveFolder(platform::registry::Hive::LocalMachine,
                                      mid::testing::Root() + "/reg-lm");
    auto phone = platform::registry::Key::CreateOrOpen(platform::registry::Hive::LocalMachine,
                                                       kServicePhoneKey);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->SetString(kServicePhoneValue, "400-000"));
  }
  void TearDown() override {
    common::SetHttpTimeouts(common::kDefaultConnectTimeout, common::kDefaultIdleTimeout);
    server_.Stop();
    common::notification::native::StopNotificationNative();
    common::ui::SetCurrentDialog(nullptr);
    platform::registry::SetHiveFolder(platform::registry::Hive::LocalMachine, "");
    TreeTest::TearDown();
  }
  mid::CertPtr Sign(int kind = mid::CertKindSign) {
    mid::IdCertSelector sel("Alice", kPolicies);
    auto c = mid::SelectCertBySelector(kind, sel);
    return c ? *c : nullptr;
  }
  void LogIn() {
    auto app = cert_->GetApp();
    ASSERT_TRUE(mid::Login(*app, kUserPin));
  }
  Status Receive() { return recieveActionOfCert(monitor_(), message_, kPolicies, cert_); }
  Status Silent() { return installSilentActionOfCert(monitor_(), message_, kPolicies, cert_); }
  // The notifications shown since the last call, as "title|text".
  std::vector<std::string> Shown() { return testing::TakeShown(*dialog_, last_); }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (auto& r : server_.Requests()) out.push_back(r.path);
    return out;
  }
  std::vector<std::string> Ops() {
    std::vector<std::string> out;
    for (auto& c : dialog_->Calls()) out.push_back(c.Op);
    return out;
  }
  // A GM seal whose holder list is the given certificates, or a GB one.
  static std::string MakeSeal(std::vector<mid::Bytes> holders, bool gb = false,
                              const std::string& esId = "1100000000001") {
    mw::testing::sealmaker::SealSpec s;
    s.gb = gb;
    s.version = gb ? 4 : 1;
    s.esId = esId;
    s.certs = std::move(holders);
    s.makerCert = mid::testing::TestCa(softskf::certgen::KeyType::SM2).cert.der;
    return B64(mw::testing::sealmaker::Make(s, [](const mid::Bytes&) {
      return mid::Bytes{1, 2, 3};
    }));
  }
  installTxSealStandAloneData TxData() {
    installTxSealStandAloneData d;
    d.userName = "张三";
    d.sealName = "合同章";
    d.holder = "张三";
    d.inputTransPicB64 = common::Base64Encode(std::string("\x89PNG\r\n\x1a\n\x00\x00", 10));
    d.certCn = "Alice";
    d.certIdType = 1;
    d.certIdName = "CN";
    return d;
  }
  // New certificates over the key's own public keys, valid for longer.
  std::pair<std::string, std::string> Renewed(const std::string& cn, int64_t days,
                                              const softskf::certgen::Ca* ca = nullptr) {
    auto issue = [&](const mid::CertPtr& old, uint32_t usage) {
      auto point = old->GetSM2PublicKey();
      EXPECT_TRUE(point);
      mid::Bytes raw{0x04};
      raw.insert(raw.end(), point->x.begin(), point->x.end());
      raw.insert(raw.end(), point->y.begin(), point->y.end());
      softskf::certgen::CertSpec spec;
      spec.subject = {{"CN", cn}};
      spec.publicPem = softskf::certgen::Sm2PublicPemFromPoint(raw).value();
      spec.keyUsage = usage;
      spec.notAfterSeconds = days * 86400;
      return B64(softskf::certgen::Issue(
                     ca ? *ca : mid::testing::TestCa(softskf::certgen::KeyType::SM2), spec)
                     .value()
                     .der);
    };
    return {issue(Sign(mid::CertKindSign),
                  softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment),
            issue(Sign(mid::CertKindCrypt),
                  softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment)};
  }
  static std::string RenewContent(const std::pair<std::string, std::string>& p) {
    return "{\"signCert\":\"" + p.first + "\",\"encryptCert\":\"" + p.second + "\"}";
  }
  // The serial numbers in the key's seal index, in order.
  std::vector<std::string> SealSns() {
    auto index = seal::context::stand_alone::ReadSealIndex(*cert_->GetApp());
    EXPECT_TRUE(index) << index.error();
    std::vector<std::string> out;
    if (index) {
      for (const auto& i : *index) out.push_back(i.SealSn);
    }
    return out;
  }
  mid::Bytes KeyCerts() {
    auto container = cert_->GetContainer();
    container->Reload();
    mid::Bytes all;
    for (auto& c : container->GetCerts(mid::CertKindAll)) {
      all.insert(all.end(), c->Der().begin(), c->Der().end());
    }
    return all;
  }

  mw::testing::mgmtserver::MgmtServer server_;
  std::function<monitor::server::MonitorServer()> monitor_ = [this] {
    return monitor::server::MonitorServer(message_.server);
  };
  config::MessageConfig message_;
  mid::CertPtr cert_;
  std::shared_ptr<common::notification::native::testing::FakeTimers> timers_ =
      std::make_shared<common::notification::native::testing::FakeTimers>();
  std::shared_ptr<common::notification::native::testing::WindowRecorder> dialog_ =
      std::make_shared<common::notification::native::testing::WindowRecorder>();
  std::vector<common::notification::native::testing::Window> last_;
};

TEST_F(ActionsTest, ConfirmedFlowWithoutActionsOrWithOnlyALink) {
  // No action: one question, nothing shown, nothing asked.
  EXPECT_TRUE(Receive());
  EXPECT_TRUE(LogText().find("websocket recieveActionOfCert has no action") != std::string::npos);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& form = requests[0].form;
  EXPECT_EQ(form.at("certId"), "Alice");
  EXPECT_EQ(form.at("projectCode"), "proj 1");

  // The server's own error is logged and ends the flow.
  server_.SetHasActionRet(1, "项目不存在");
  EXPECT_EQ(Receive().error().message, "项目不存在");
  server_.SetHasActionRet(0, "");

  // A certificate to make online: a notification that stays, with the link as its button.
  server_.SetActions("Alice", {{"1", 0, "", 1, "https://make.example/cert"}});
  EXPECT_TRUE(Receive());
  // It goes to the queue of messages, not of notifications.
  ASSERT_TRUE(dialog_->WaitShown(1));
  const auto windows = dialog_->Take();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].Title + "|" + windows[0].Message,
            "安装证书|您有待安装的证书，建议您立即安装");
  ASSERT_EQ(windows[0].Actions.size(), 1u);
  EXPECT_EQ(windows[0].Actions[0].Text, "去安装");
  EXPECT_EQ(windows[0].Actions[0].Url, "https://make.example/cert");
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"/page/hasAction", "/page/hasAction", "/page/hasAction"}));
  EXPECT_TRUE(dialog_->Calls().empty());
  EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(ActionsTest, ConfirmTextsNameWhatWasApproved) {
  auto reply = [](std::vector<int> types) {
    monitor::server::HasActionResponse r;
    r.data.emplace();
    for (int t : types) r.data->actions.push_back({"X", t, 0, ""});
    return r;
  };
  EXPECT_EQ(getActionConfirmMessage("X", reply({0}), "400"),
            "您的证书【X】延期申请已审核通过，点击确定进行延期。如果弹出登录框，请输入证书密码。");
  EXPECT_EQ(getActionConfirmMessage("X", reply({1, 4}), "400-000"),
            "您申请的电子签章已审核通过，点击【确定】后，请选择【X】进行签章安装，如遇问题，请致电"
            "400-000!");
  EXPECT_EQ(getActionConfirmMessage("X", reply({1}), ""),
            "您申请的电子签章已审核通过，点击【确定】后，请选择【X】进行签章安装。");
  EXPECT_EQ(getActionConfirmMessage("X", reply({1, 0}), "400"),
            "您的证书【X】延期和电子签章申请已审核通过，点击确定进行证书延期和签章安装。如果弹出"
            "登录框，请输入证书密码。");
}

TEST_F(ActionsTest, PinCancelEndsBeforeSigningOtherPinFailuresGoOn) {
  server_.SetActions("Alice", {{"7", 3, "{}"}, {"8", 1, "[]"}});
  dialog_->Answer("MessageBox");
  dialog_->Refuse("LoginCert", "取消操作");
  EXPECT_EQ(Receive().error().message, "用户取消了更新操作");
  EXPECT_EQ(Paths(), std::vector<std::string>{"/page/hasAction"});
  EXPECT_EQ(Ops(), (std::vector<std::string>{"MessageBox", "LoginCert"}));
  EXPECT_EQ(
      dialog_->Calls()[0].Extra["message"],
      "您申请的电子签章已审核通过，点击【确定】后，请选择【Alice】进行签章安装，如遇问题，请致"
      "电400-000!");

  // Two other failures: the flow goes on, and signing asks once more. The unsupported type
  // is reported and the action after it is not run.
  dialog_->Answer("MessageBox");
  dialog_->Refuse("LoginCert", "密码错误");
  dialog_->Refuse("LoginCert", "密码错误");
  dialog_->Answer("LoginCert", kUserPin);
  EXPECT_EQ(Receive().error().message, "不支持的动作类型");
  EXPECT_EQ(dialog_->Pending(), 0u);
  EXPECT_EQ(server_.Callbacks(), (std::vector<Callback>{{"7", 3, 0, "不支持的动作类型"}}));
  EXPECT_TRUE(server_.Errors().empty());  // the signature verified on the server
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

TEST_F(ActionsTest, EachActionTypeIsToldLoggedAndReportedAndTheFirstFailureStops) {
  LogIn();
  const std::string own = MakeSeal({cert_->Der()}, false, "S-1");
  const std::string foreign =
      MakeSeal({mid::testing::TestCa(softskf::certgen::KeyType::SM2).cert.der}, false, "S-2");
  auto tx = TxData();
  tx.signType = "contract";
  tx.signAppId = "app-9";
  tx.idCard = "11010119900307123X";
  tx.phone = "13800138000";
  auto gb = TxData();
  gb.isSetguoban = true;
  gb.sealB64 = MakeSeal({cert_->Der()}, true, "G-1");
  gb.signType = "contract";
  gb.signAppId = "app-10";
  server_.SetActions("Alice", {{"a", 1, "[\"" + own + "\"]"},
                               {"b", 2, json::ToJson(tx)},
                               {"c", 4, json::ToJson(gb)},
                               {"d", 1, "[\"" + foreign + "\"]"},
                               {"e", 1, "[\"" + own + "\"]"}});
  dialog_->Answer("MessageBox");
  EXPECT_EQ(Receive().error().message, "印章所有者校验错误，不能安装印章");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"安装印章成功|共安装了1个印章",
                                               "安装印章成功|安装印章\"合同章\"成功",
                                               "安装印章成功|安装印章\"合同章\"成功",
                                               "安装印章失败|印章所有者校验错误，不能安装印章"}));
  EXPECT_EQ(server_.Callbacks(),
            (std::vector<Callback>{{"a", 1, 1, "安装印章成功"},
                                   {"b", 2, 1, "安装印章成功"},
                                   {"c", 4, 1, "安装印章成功"},
                                   {"d", 1, 0, "印章所有者校验错误，不能安装印章"}}));
  const std::string log = LogText();
  for (const char* line :
       {"websocket doReceiveAction 接收到动作:id=a,type=1",
        "websocket doReceiveAction 安装印章成功:共安装了1个印章",
        "websocket doReceiveAction 安装印章成功:合同章",
        "websocket doReceiveAction 安装印章失败:印章所有者校验错误，不能安装印章"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("id=e"), std::string::npos);
  // The holder's numbers and picture are not in the log, only their last four characters and
  // the picture's length.
  EXPECT_EQ(log.find(tx.idCard), std::string::npos);
  EXPECT_EQ(log.find(tx.phone), std::string::npos);
  EXPECT_EQ(log.find(tx.inputTransPicB64), std::string::npos);
  EXPECT_NE(log.find(" 张三 **************123X *******8000   " + std::to_string(tx.sealPicWidth) +
                     " " + std::to_string(tx.sealPicHeight) + " (" +
                     std::to_string(tx.inputTransPicB64.size()) + " bytes) Alice "),
            std::string::npos)
      << log;

  // The TX seal was filed under its type, and the GB seal took its place there.
  EXPECT_EQ(SealSns(), (std::vector<std::string>{"S-1", "G-1"}));
  auto filed = seal::context::stand_alone::ReadSealInfoFile(*cert_->GetApp(), "G-1");
  ASSERT_TRUE(filed) << filed.error();
  EXPECT_EQ(filed->SealType, "contract");
  EXPECT_EQ(filed->AppId, "app-10");
  const size_t deleted =
      log.find("websocket InstallSealGbStandAlone delete old seal type=contract sealsn=");
  ASSERT_NE(deleted, std::string::npos);
  EXPECT_NE(log.find(" success", deleted), std::string::npos);
}

TEST_F(ActionsTest, SealPreconditions) {
  LogIn();
  struct Case {
    const char* name;
    std::function<void(installTxSealStandAloneData&)> change;
    bool gbAction;
    std::string error;
  };
  const std::string gbSeal = MakeSeal({cert_->Der()}, true, "G-2");
  const std::string gmSeal = MakeSeal({cert_->Der()}, false, "S-3");
  const Case cases[] = {
      {"TX with the GB flag", [](auto& d) { d.isSetguoban = true; }, false,
       "类型为在线业务自定义章的安装动作，但是实际为国标印章格式"},
      {"TX with a seal", [&](auto& d) { d.sealB64 = gbSeal; }, false,
       "类型为在线业务自定义章的安装动作，但是实际为国标印章格式"},
      {"TX for another id", [](auto& d) { d.certCn = "Bob"; }, false, "印章的证书唯一项不正确"},
      {"TX without a user", [](auto& d) { d.userName = ""; }, false, "必须设置使用者"},
      {"GB without the flag", [&](auto& d) { d.sealB64 = gbSeal; }, true,
       "类型为在线业务国标章的安装动作，但是实际不是国标章格式"},
      {"GB without a seal", [](auto& d) { d.isSetguoban = true; }, true,
       "类型为在线业务国标章的安装动作，但是实际不是国标章格式"},
      {"GB for another id",
       [&](auto& d) {
         d.isSetguoban = true;
         d.sealB64 = gbSeal;
         d.certCn = "Bob";
       },
       true, "印章的证书唯一项不正确"},
      {"GB action with a GM seal",
       [&](auto& d) {
         d.isSetguoban = true;
         d.sealB64 = gmSeal;
       },
       true, "安装国标印章时，印章的实际格式不是国标格式"},
  };
  for (const auto& c : cases) {
    auto d = TxData();
    c.change(d);
    auto st = c.gbAction ? InstallSealGbStandAlone(kPolicies, "Alice", d)
                         : InstallSealTxStandAlone(kPolicies, "Alice", d);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.error) << c.name;
  }
  // An unknown certificate id, and a seal of no known format.
  EXPECT_EQ(InstallSeals(kPolicies, "Bob", {gmSeal}).error().message, "指定的证书不存在");
  EXPECT_FALSE(InstallSeals(kPolicies, "Alice", {common::Base64Encode("no seal")}));
  EXPECT_EQ(SealSns(), std::vector<std::string>{});
}

TEST_F(ActionsTest, RenewalInstallsTheNewPairAndTheKeySignsUnderIt) {
  LogIn();
  const auto before = cert_->Parsed().notAfter;
  server_.SetActions("Alice", {{"r1", 0, RenewContent(Renewed("Alice", 800))}});
  dialog_->Answer("MessageBox");
  ASSERT_TRUE(Receive());
  EXPECT_EQ(Shown(), std::vector<std::string>{"延期证书成功|延期证书成功"});
  EXPECT_EQ(server_.Callbacks(), (std::vector<Callback>{{"r1", 0, 1, "延期成功"}}));
  EXPECT_EQ(
      dialog_->Calls()[0].Extra["message"],
      "您的证书【Alice】延期申请已审核通过，点击确定进行延期。如果弹出登录框，请输入证书密码。");

  auto renewed = Sign();
  ASSERT_NE(renewed, nullptr);
  EXPECT_GT(renewed->Parsed().notAfter, before + 300 * 86400);
  auto crypt = Sign(mid::CertKindCrypt);
  ASSERT_NE(crypt, nullptr);
  EXPECT_GT(crypt->Parsed().notAfter, before + 300 * 86400);
  for (const char* line : {"updateCerts begin update cert Alice", "updateCerts check certId ok",
                           "updateCerts check keypair ok", "updateCerts install crypt cert ok"}) {
    EXPECT_NE(LogText().find(line), std::string::npos) << line;
  }

  // The server checks a signature of the key under the new certificate with OpenSSL.
  cert_ = renewed;
  server_.SetActions("Alice", {{"x", 3, ""}});
  dialog_->Answer("MessageBox");
  EXPECT_EQ(Receive().error().message, "不支持的动作类型");
  EXPECT_TRUE(server_.Errors().empty());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[4].path, "/page/getAction");
  EXPECT_EQ(requests[4].form.at("certB64"), renewed->GetCertB64());
}

TEST_F(ActionsTest, ARenewalThatDoesNotFitTheKeyWritesNothing) {
  LogIn();
  const mid::Bytes original = KeyCerts();
  auto otherCa =
      softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Tree Test CA"}}).value();
  auto foreignKey = [&](uint32_t usage) {
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "Alice"}};
    spec.publicPem =
        softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2).value().publicPem;
    spec.keyUsage = usage;
    return B64(softskf::certgen::Issue(otherCa, spec).value().der);
  };
  const auto good = Renewed("Alice", 800);
  struct Case {
    std::pair<std::string, std::string> certs;
    std::string error;
  };
  const Case cases[] = {
      {Renewed("Mallory", 800), "证书唯一项不一致，不能更新证书"},
      {{good.first, Renewed("Mallory", 800).second}, "证书唯一项不一致，不能更新证书"},
      {{foreignKey(softskf::certgen::kDigitalSignature), good.second},
       "签名密钥对不匹配，不能执行延期安装"},
      {{good.first, foreignKey(softskf::certgen::kKeyEncipherment)},
       "加密密钥对不匹配，不能执行延期安装"},
      {{good.first, "bm90IGEgY2VydA=="}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "r" + std::to_string(++n);
    server_.SetActions("Alice", {{id, 0, RenewContent(c.certs)}});
    dialog_->Answer("MessageBox");
    auto st = Receive();
    ASSERT_FALSE(st) << id;
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().message, c.error) << id;
    }
    EXPECT_EQ(server_.Callbacks().back(), (Callback{id, 0, 0, st.error().message}));
    EXPECT_EQ(Shown(), std::vector<std::string>{"延期证书失败|" + st.error().message});
    EXPECT_EQ(KeyCerts(), original) << id;
  }
  // Unreadable content ends the flow without a report.
  server_.SetActions("Alice", {{"bad", 0, "{"}});
  dialog_->Answer("MessageBox");
  EXPECT_FALSE(Receive());
  EXPECT_EQ(server_.Callbacks().size(), std::size(cases));
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(ActionsTest, SilentFlowNeverAsksAndActsOnlyWhenLoggedIn) {
  server_.SetActions("Alice", {{"s1", 1, "[\"" + MakeSeal({cert_->Der()}) + "\"]"},
                               {"s2", 0, RenewContent(Renewed("Mallory", 800))}});
  EXPECT_EQ(Silent().error().message, "cert not logined, cancel action");
  EXPECT_EQ(Paths(), std::vector<std::string>{"/page/hasAction"});
  EXPECT_NE(LogText().find("websocket installSilentActionOfCert hasAction=true"),
            std::string::npos);
  EXPECT_NE(LogText().find("websocket installSilentActionOfCert cert not logined, cancel action"),
            std::string::npos);

  LogIn();
  EXPECT_EQ(Silent().error().message, "证书唯一项不一致，不能更新证书");
  EXPECT_EQ(server_.Callbacks(),
            (std::vector<Callback>{{"s1", 1, 1, "安装印章成功"},
                                   {"s2", 0, 0, "证书唯一项不一致，不能更新证书"}}));
  const std::string log = LogText();
  for (const char* line :
       {"websocket installSilentActionOfCert 接收到动作:id=s1,type=1",
        "websocket installSilentActionOfCert 安装印章成功:共安装了1个印章",
        "websocket installSilentActionOfCert update cert: Alice",
        "websocket installSilentActionOfCert 延期证书失败: 证书唯一项不一致，不能更新证书, "
        "certId=Alice",
        "signed the server's random without asking, certId=Alice"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(dialog_->Calls().empty());
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_EQ(SealSns().size(), 1u);
}

TEST_F(ActionsTest, FlowsForOneCertificateRunOneAtATime) {
  LogIn();
  server_.SetActions("Alice", {{"a", 1, "[\"" + MakeSeal({cert_->Der()}) + "\"]"}});
  dialog_->Answer("MessageBox");
  MonitorActions actions(kPolicies);
  std::thread other([&] { actions.doReceiveAction(message_, {cert_}); });
  actions.doReceiveAction(message_, {cert_});
  other.join();
  // The second flow asked after the first had reported: one box, one seal.
  EXPECT_EQ(Ops(), std::vector<std::string>{"MessageBox"});
  EXPECT_EQ(SealSns().size(), 1u);
  EXPECT_EQ(server_.Callbacks().size(), 1u);

  // No server configured: no request at all.
  message_.server.clear();
  actions.doReceiveAction(message_, {cert_});
  actions.doInstallSilentAction(message_, {cert_});
  EXPECT_EQ(server_.Requests().size(), 4u);
}

TEST_F(ActionsTest, AServerThatNeverAnswersEndsTheFlowAtTheIdleLimit) {
  server_.SetNeverAnswer(true);
  common::SetHttpTimeouts(2s, 1s);
  const auto start = std::chrono::steady_clock::now();
  MonitorActions(kPolicies).doReceiveAction(message_, {cert_});
  EXPECT_GT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_NE(LogText().find("websocket [ERROR] recieveActionOfCert"), std::string::npos);
  // The queue is free for the next notification.
  EXPECT_TRUE(common::notification::factory::ShowSimpleNotification("下一条", "x"));
  EXPECT_EQ(Shown(), std::vector<std::string>{"下一条|x"});
}

}  // namespace
}  // namespace mw::ws::notify
