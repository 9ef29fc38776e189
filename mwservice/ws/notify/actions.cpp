#include "mwservice/ws/notify/actions.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/ws/log.h"
#include "platform/registry.h"

namespace mw::ws::notify {

namespace {

using common::notification::factory::ShowSimpleNotification;
using monitor::server::MonitorServer;

// One flow at a time per certificate id: start-up and a key arrival must not ask twice for
// the PIN or install the same seals twice.
std::shared_ptr<std::mutex> CertLock(const std::string& certId) {
  static std::mutex mu;
  static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard lock(mu);
  auto& m = (*locks)[certId];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// The service telephone number, a value the installation writes; empty when absent.
std::string ServicePhone() {
  namespace reg = platform::registry;
  auto key = reg::Key::Open(reg::Hive::LocalMachine, kServicePhoneKey);
  if (!key) return "";
  return key->GetString(kServicePhoneValue).value_or("");
}

std::string LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];  // room for any int the compiler cannot rule out
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

mid::ByteView View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<mid::CertPtr> CertById(int kind, const mid::CertIdPolicies& policies,
                              const std::string& certId) {
  mid::IdCertSelector selector(certId, policies);
  return mid::SelectCertBySelector(kind, selector);
}

Result<mid::AppPtr> AppOf(const mid::CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(mid::RemovedError());
  return app;
}

// A personal number as the log shows it: its last four characters, each one before them as "*".
std::string LastFour(std::string_view text) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  std::string out;
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts) ++seen;
    if (seen + 4 > chars) {
      out += text[i];
    } else if (starts) {
      out += '*';
    }
  }
  return out;
}

// The record's values in order, as "{a b c}". The holder's ID-card number and telephone show
// only their last four characters, the picture only its length (of its Base64 text).
std::string Values(const installTxSealStandAloneData& d) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return "{" + d.userName + " " + d.sealName + " " + d.holder + " " + LastFour(d.idCard) + " " +
         LastFour(d.phone) + " " + d.enableDate + " " + d.disableDate + " " + n(d.sealPicWidth) +
         " " + n(d.sealPicHeight) + " (" + n(static_cast<int64_t>(d.inputTransPicB64.size())) +
         " bytes) " + d.certCn + " " + n(d.certIdType) + " " + d.certIdName + " " + d.signType +
         " " + d.signAppId + " " + d.sealB64 + " " + (d.isSetguoban ? "true" : "false") + "}";
}

Result<std::unique_ptr<seal::asn1::SealParser>> ParseB64(const std::string& b64) {
  return seal::asn1::ParseSealB64(b64);
}

// The signing certificate with the id, and a seal's certificate id checked against it.
Result<mid::CertPtr> SealOwner(const mid::CertIdPolicies& policies, const std::string& certId,
                               const installTxSealStandAloneData& data) {
  auto cert = CertById(mid::CertKindSign, policies, certId);
  MW_TRY(cert);
  if (data.certCn != certId) return Fail("印章的证书唯一项不正确");
  return cert;
}

struct RenewContent {
  std::string signCert;
  std::string encryptCert;
  MW_JSON(RenewContent, MW_F(signCert), MW_F(encryptCert))
};

// What the two flows do differently.
struct Flow {
  bool silent;
  const char* tag;        // of the flow's own lines
  const char* actionTag;  // of the lines of each action
  void Notify(const std::string& title, const std::string& text) const {
    if (!silent) (void)ShowSimpleNotification(title, text);
  }
  // The end of a step with a notification in the confirmed flow and a line in the silent one.
  Status Failed(const std::string& title, const Error& err) const {
    if (silent) {
      LogError(tag, err);
    } else {
      (void)ShowSimpleNotification(title, err.message);
    }
    return Fail(err);
  }
};

void Report(const MonitorServer& server, const monitor::server::ActionItem& a, int ret,
            const std::string& message) {
  (void)server.ActionCallback({a.id, a.type, message, ret});  // its failure changes nothing
}

Status RunAction(const Flow& f, const MonitorServer& server, const mid::CertIdPolicies& policies,
                 const monitor::server::ActionItem& a) {
  LogInfo(f.actionTag, "接收到动作:id=" + a.id + ",type=" + std::to_string(a.type));
  // A failed action: told, logged, reported; the flow stops there.
  auto sealFailed = [&](const Error& err) -> Status {
    f.Notify("安装印章失败", err.message);
    LogInfo(f.actionTag, "安装印章失败:" + err.message);
    Report(server, a, 0, err.message);
    return Fail(err);
  };
  switch (a.type) {
    case 0: {
      RenewContent content;
      if (auto st = json::Unmarshal(a.content, content); !st) {
        return f.Failed("延期证书失败", st.error());
      }
      if (f.silent) LogInfo(f.actionTag, "update cert: " + a.certId);
      auto st = updateCerts(policies, a.certId, content.signCert, content.encryptCert);
      if (!st) {
        f.Notify("延期证书失败", st.error().message);
        LogInfo(f.actionTag, f.silent
                                 ? "延期证书失败: " + st.error().message + ", certId=" + a.certId
                                 : "延期证书失败:" + st.error().message);
        Report(server, a, 0, st.error().message);
        return st;
      }
      f.Notify("延期证书成功", "延期证书成功");
      LogInfo(f.actionTag, f.silent ? "延期证书成功: " + a.certId : std::string("延期证书成功"));
      Report(server, a, 1, "延期成功");
      return {};
    }
    case 1: {
      std::vector<std::string> seals;
      if (auto st = json::Unmarshal(a.content, seals); !st) {
        return f.Failed("安装动作失败", st.error());
      }
      if (auto st = InstallSeals(policies, a.certId, seals); !st) return sealFailed(st.error());
      const std::string count = "共安装了" + std::to_string(seals.size()) + "个印章";
      f.Notify("安装印章成功", count);
      LogInfo(f.actionTag, "安装印章成功:" + count);
      Report(server, a, 1, "安装印章成功");
      return {};
    }
    case 2:
    case 4: {
      installTxSealStandAloneData data;
      if (auto st = json::Unmarshal(a.content, data); !st) {
        return f.Failed("安装动作失败", st.error());
      }
      auto st = a.type == 2 ? InstallSealTxStandAlone(policies, a.certId, data)
                            : InstallSealGbStandAlone(policies, a.certId, data);
      if (!st) return sealFailed(st.error());
      f.Notify("安装印章成功", "安装印章\"" + data.sealName + "\"成功");
      LogInfo(f.actionTag, "安装印章成功:" + data.sealName);
      Report(server, a, 1, "安装印章成功");
      return {};
    }
    default:
      Report(server, a, 0, "不支持的动作类型");
      return Fail("不支持的动作类型");
  }
}

Status RunFlow(const Flow& f, const MonitorServer& server, const config::MessageConfig& message,
               const mid::CertIdPolicies& policies, const mid::CertPtr& cert) {
  auto certId = cert->GetCertIdMultiCA(policies);
  if (!certId) {
    LogError(f.tag, certId.error());
    return Fail(certId.error());
  }
  auto guard = CertLock(*certId);
  std::lock_guard lock(*guard);

  const auto& parsed = cert->Parsed();
  auto has = server.HasAction(
      {*certId, LocalTime(parsed.notBefore), LocalTime(parsed.notAfter), message.projectId});
  if (!has) {
    LogError(f.tag, has.error());
    return Fail(has.error());
  }
  if (has->ret != 0) {
    LogError(f.tag, Error::Text(has->message));
    return Fail(has->message);
  }
  if (!has->data || has->data->actions.empty()) {
    LogInfo(f.tag, "has no action");
    return {};
  }
  const auto& actions = has->data->actions;

  if (f.silent) {
    LogInfo(f.tag, "hasAction=true");
    if (!cert->CheckLogined()) {
      LogInfo(f.tag, "cert not logined, cancel action");
      return Fail("cert not logined, cancel action");
    }
  } else {
    if (actions.size() == 1 && actions[0].certSource == 1 &&
        !actions[0].onlineMakeCertUrl.empty()) {
      (void)common::notification::factory::ShowTextMessageNoClose(
          "安装证书", "您有待安装的证书，建议您立即安装",
          {common::notification::Action{"去安装", actions[0].onlineMakeCertUrl, {}}});
      return {};
    }
    auto dialog = common::ui::CurrentDialog();
    if (!dialog) return Fail("no dialog");
    if (auto st = dialog->MessageBox("更新证书和印章",
                                     getActionConfirmMessage(*certId, *has, ServicePhone()));
        !st) {
      LogError(f.tag, st.error());
      return st;
    }
    for (int attempt = 0; attempt < 2 && !cert->CheckLogined(); ++attempt) {
      auto st = mid::RunCertLogin(cert);
      if (st) break;
      if (st.error().message == common::kCancelled) {
        LogInfo(f.tag, "user cancelled the login");
        return Fail("用户取消了更新操作");
      }
      LogError(f.tag, st.error());
    }
  }

  auto signature = cert->SignString(View(has->data->random), 1);
  if (!signature) return f.Failed("安装动作失败", signature.error());
  if (f.silent) {
    LogInfo(f.tag, "signed the server's random without asking, certId=" + *certId +
                       ", server=" + server.Url);
  }

  auto got = server.GetAction({*certId, cert->GetCertB64(), *signature, message.projectId});
  if (!got) return f.Failed("安装动作失败", got.error());
  if (got->ret != 0) return f.Failed("安装动作失败", Error::Text(got->message));

  for (const auto& a : got->data) {
    MW_TRY(RunAction(f, server, policies, a));
  }
  return {};
}

void RunAll(bool silent, const config::MessageConfig& message, const mid::CertIdPolicies& policies,
            const std::vector<mid::CertPtr>& certs) {
  if (message.server.empty()) return;
  const MonitorServer server(message.server);
  for (const auto& cert : certs) {
    if (silent) {
      (void)installSilentActionOfCert(server, message, policies, cert);
    } else {
      (void)recieveActionOfCert(server, message, policies, cert);
    }
  }
}

}  // namespace

void MonitorActions::doReceiveAction(const config::MessageConfig& message,
                                     const std::vector<mid::CertPtr>& certs) {
  RunAll(false, message, policies_, certs);
}

void MonitorActions::doInstallSilentAction(const config::MessageConfig& message,
                                           const std::vector<mid::CertPtr>& certs) {
  RunAll(true, message, policies_, certs);
}

Status recieveActionOfCert(const MonitorServer& server, const config::MessageConfig& message,
                           const mid::CertIdPolicies& policies, const mid::CertPtr& cert) {
  return RunFlow({false, "recieveActionOfCert", "doReceiveAction"}, server, message, policies,
                 cert);
}

Status installSilentActionOfCert(const MonitorServer& server, const config::MessageConfig& message,
                                 const mid::CertIdPolicies& policies, const mid::CertPtr& cert) {
  return RunFlow({true, "installSilentActionOfCert", "installSilentActionOfCert"}, server, message,
                 policies, cert);
}

std::string getActionConfirmMessage(const std::string& certId,
                                    const monitor::server::HasActionResponse& reply,
                                    const std::string& servicePhone) {
  bool renew = false, seals = false;
  if (reply.data) {
    for (const auto& a : reply.data->actions) (a.type == 0 ? renew : seals) = true;
  }
  if (renew && seals) {
    return "您的证书【" + certId +
           "】延期和电子签章申请已审核通过，点击确定进行证书延期和签章安装。如果弹出登录框，请"
           "输入证书密码。";
  }
  if (renew) {
    return "您的证书【" + certId +
           "】延期申请已审核通过，点击确定进行延期。如果弹出登录框，请输入证书密码。";
  }
  const std::string seal =
      "您申请的电子签章已审核通过，点击【确定】后，请选择【" + certId + "】进行签章安装";
  // Without a number the text asks for no call.
  if (servicePhone.empty()) return seal + "。";
  return seal + "，如遇问题，请致电" + servicePhone + "!";
}

Status updateCerts(const mid::CertIdPolicies& policies, const std::string& certId,
                   const std::string& signCert, const std::string& encryptCert) {
  LogInfo("updateCerts", "begin update cert " + certId);
  MW_TRY_ASSIGN(auto&& old, CertById(mid::CertKindSign, policies, certId));
  auto container = old->GetContainer();
  if (!container) return Fail(mid::RemovedError());
  auto oldCrypt = container->GetCerts(mid::CertKindCrypt);
  LogInfo("updateCerts", "signCert(in key): " + old->GetCertB64());
  LogInfo("updateCerts",
          "cryptCert(in key): " +
              (oldCrypt.empty() ? std::string("nil") : oldCrypt.front()->GetCertB64()));
  LogInfo("updateCerts", "signCert(to install): " + signCert);
  LogInfo("updateCerts", "cryptCert(to install): " + encryptCert);

  MW_TRY_ASSIGN(auto&& newSign, mid::ParseCertificateB64(signCert));
  MW_TRY_ASSIGN(auto&& newCrypt, mid::ParseCertificateB64(encryptCert));
  auto signId = newSign.GetCertIdMultiCA(policies);
  auto cryptId = newCrypt.GetCertIdMultiCA(policies);
  if (!signId || !cryptId || *signId != certId || *cryptId != certId) {
    return Fail("证书唯一项不一致，不能更新证书");
  }
  LogInfo("updateCerts", "check certId ok");
  MW_TRY(checkKeyPair(policies, certId, newSign, newCrypt));
  LogInfo("updateCerts", "check keypair ok");

  MW_TRY(mid::ImportCert(*container, true, newSign.Raw()));
  LogInfo("updateCerts", "install sign cert ok");
  MW_TRY(mid::ImportCert(*container, false, newCrypt.Raw()));
  LogInfo("updateCerts", "install crypt cert ok");
  return {};
}

Status checkKeyPair(const mid::CertIdPolicies& policies, const std::string& certId,
                    const mid::Certificate& signCert, const mid::Certificate& encryptCert) {
  static const std::string kProbe = "mgmt-key";  // any fixed text proves the pair
  MW_TRY_ASSIGN(auto&& sign, CertById(mid::CertKindSign, policies, certId));
  MW_TRY_ASSIGN(auto&& signature, sign->Sign(View(kProbe), 1));
  if (!signCert.VerifySign(View(kProbe), signature, 1)) {
    return Fail("签名密钥对不匹配，不能执行延期安装");
  }
  MW_TRY_ASSIGN(auto&& crypt, CertById(mid::CertKindCrypt, policies, certId));
  MW_TRY_ASSIGN(auto&& cipher, encryptCert.EncryptWithFormat(View(kProbe), "asn1"));
  // Another key pair cannot open the cipher text: that too is a mismatch.
  auto plain = crypt->Decrypt(cipher);
  if (!plain || std::string(plain->begin(), plain->end()) != kProbe) {
    return Fail("加密密钥对不匹配，不能执行延期安装");
  }
  return {};
}

Status InstallSeals(const mid::CertIdPolicies& policies, const std::string& certId,
                    const std::vector<std::string>& seals) {
  MW_TRY_ASSIGN(auto&& cert, CertById(mid::CertKindSign, policies, certId));
  const std::string own = cert->GetCertB64();
  for (const auto& s : seals) {
    MW_TRY_ASSIGN(auto&& parser, ParseB64(s));
    // A format without a holder list is installed without the owner check.
    auto users = parser->GetUserCerts();
    if (users && std::find(users->begin(), users->end(), own) == users->end()) {
      return Fail("印章所有者校验错误，不能安装印章");
    }
  }
  MW_TRY_ASSIGN(auto&& app, AppOf(cert));
  return seal::context::stand_alone::InstallSeals(*app, seals);
}

Status InstallSealTxStandAlone(const mid::CertIdPolicies& policies, const std::string& certId,
                               const installTxSealStandAloneData& data) {
  LogInfo("InstallSealTxStandAlone",
          "begin install tx seal, certId=" + certId + ", info=" + Values(data));
  if (data.isSetguoban || !data.sealB64.empty()) {
    return Fail("类型为在线业务自定义章的安装动作，但是实际为国标印章格式");
  }
  MW_TRY_ASSIGN(auto&& cert, SealOwner(policies, certId, data));
  seal::asn1::TxSealParam p;
  p.UserName = data.userName;
  p.SealName = data.sealName;
  p.Holder = data.holder;
  p.IDCard = data.idCard;
  p.Phone = data.phone;
  p.EnableDate = data.enableDate;
  p.DisableDate = data.disableDate;
  p.SealPicWidth = data.sealPicWidth;
  p.SealPicHeight = data.sealPicHeight;
  p.InputTransPicB64 = data.inputTransPicB64;
  p.CertB64 = cert->GetCertB64();
  p.CertIdType = data.certIdType;
  p.CertIdName = data.certIdName;
  MW_TRY_ASSIGN(auto&& made, seal::asn1::SealTxCreator().Create(p));
  const std::string b64 = common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(made.data()), made.size()));
  MW_TRY_ASSIGN(auto&& app, AppOf(cert));
  MW_TRY(seal::context::stand_alone::InstallSeals(*app, {b64}));
  if (data.signType.empty() && data.signAppId.empty()) return {};
  MW_TRY_ASSIGN(auto&& parser, ParseB64(b64));
  return seal::context::stand_alone::WriteSealInfoFile(*app, parser->GetSealSn(), data.signType,
                                                       data.signAppId);
}

Status InstallSealGbStandAlone(const mid::CertIdPolicies& policies, const std::string& certId,
                               const installTxSealStandAloneData& data) {
  LogInfo("InstallSealGbStandAlone",
          "begin install gb seal, certId=" + certId + ", info=" + Values(data));
  if (!data.isSetguoban || data.sealB64.empty()) {
    return Fail("类型为在线业务国标章的安装动作，但是实际不是国标章格式");
  }
  MW_TRY_ASSIGN(auto&& cert, SealOwner(policies, certId, data));
  MW_TRY_ASSIGN(auto&& parser, ParseB64(data.sealB64));
  if (parser->GetFormatType() != "GB") return Fail("安装国标印章时，印章的实际格式不是国标格式");
  MW_TRY_ASSIGN(auto&& app, AppOf(cert));
  if (auto old = seal::context::stand_alone::GetSealBySealType(*app, data.signType)) {
    const std::string what = "delete old seal type=" + data.signType + " sealsn=" + *old;
    if (auto st = seal::context::stand_alone::DeleteSeals(*app, {*old}); !st) {
      LogError("InstallSealGbStandAlone", Error::Text(what + " failed: " + st.error().message));
    } else {
      LogInfo("InstallSealGbStandAlone", what + " success");
    }
  }
  if (data.signType.empty() && data.signAppId.empty()) {
    return seal::context::stand_alone::InstallSeals(*app, {data.sealB64});
  }
  return seal::context::stand_alone::InstallSealsWithSealInfo(
      *app, {data.sealB64},
      {seal::context::stand_alone::SealInfo{parser->GetSealSn(), data.signType, data.signAppId}});
}

}  // namespace mw::ws::notify
