#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/common/task_group.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/vqe/manager/flow.h"
#include "mwservice/vqe/manager/manager.h"
#include "mwservice/vqe/manager/order.h"
#include "mwservice/vqe/vqe.h"

namespace mw::vqe::manager {

namespace ui = common::ui;
namespace mwm = middleware;

namespace {

constexpr int kSignCerts = 1;

std::vector<std::string> getCertNames() {
  std::vector<std::string> names;
  for (const auto& c : mwm::GetCerts(kSignCerts))
    names.push_back(c->GetSubjectItem(0).value_or(""));
  return names;
}

std::string B64(ByteView data) {
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Error UnsupportedVersion(const std::string& v) { return Error::Text("不支持的VQE版本：" + v); }

// Key events while the common login dialog is open: each sends the dialog the new list from a
// task of its own (the event dispatcher must not wait for a dialog), and every task is joined
// once the dialog has ended.
class CertListPusher : public std::enable_shared_from_this<CertListPusher> {
 public:
  explicit CertListPusher(std::string id) : id_(std::move(id)) {}

  void Subscribe() {
    for (mwm::EventType t : {mwm::EventDeviceInsert, mwm::EventDeviceRemove}) {
      mwm::OnEvent(t, std::nullopt, Callback());
    }
  }

  void End() {
    for (mwm::EventType t : {mwm::EventDeviceInsert, mwm::EventDeviceRemove}) {
      mwm::RemoveEvent(t, Callback());
    }
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    tasks_.Wait();
  }

 private:
  mwm::EventCallback Callback() {
    std::weak_ptr<CertListPusher> self = weak_from_this();
    return mwm::EventCallback(this, [self](mwm::EventType, const mwm::EventData&) {
      if (auto s = self.lock()) s->Start();
    });
  }

  void Start() {
    std::lock_guard lk(mu_);
    if (ended_) return;
    tasks_.Spawn([id = id_] {
      ui::RefreshCertListResult list{ui::JoinNameList(getCertNames())};
      auto dlg = ui::CurrentDialog();
      Status st =
          dlg ? dlg->UpdateConfirm(id, "refreshCertList", json::Value{{"certList", list.CertList}})
              : Status(Fail("ui服务没有启动"));
      if (!st) LogError("CommonLogin", st.error());
    });
  }

  const std::string id_;
  std::mutex mu_;
  bool ended_ = false;
  common::TaskGroup tasks_;
};

}  // namespace

struct VQEManager::CommonFlow {
  VQEManager& m;
  ByteView random;
  const VQECreateOrderParam* param;
  const VQEUiParam* uiParam;

  // The v2 request of both orders: the manager's pass code goes with each.
  server::v2::CreateOrderRequest RequestV2(int32_t transType) const {
    server::v2::CreateOrderRequest req;
    req.AppId = m.appId_;
    req.TransType = transType;
    req.QrCodeType = param ? param->QrCodeType : 0;
    req.OriginalB64 = B64(random);
    req.ServicePassCode = m.ServicePassCode();
    return req;
  }

  // An order: its number, the QR image of its content and its lifetime. transType is the
  // first order's; a QR update sends 0 and, in v1, no QR code type.
  struct Order {
    std::string serviceNo;
    std::string qrCode;
    int32_t lifetime = kDefaultQrCodeTimeOut;
  };
  Result<Order> Create(int32_t transType) {
    std::string content;
    Order o;
    if (m.version_ == "v1") {
      server::v1::CreateQrOrderRequest req{
          .AppId = m.appId_, .TransType = transType, .OriginalB64 = B64(random)};
      MW_TRY_ASSIGN(auto&& r, CreateV1(server::v1::VQWServer{m.name_, m.url_}, req));
      o.serviceNo = content = r.data;
      o.lifetime = LifetimeV1(r);
    } else if (m.version_ == "v2") {
      MW_TRY_ASSIGN(auto&& r,
                    CreateV2(server::v2::VQWServer{m.name_, m.url_}, RequestV2(transType)));
      o.serviceNo = r.serviceNo;
      content = r.content;
      o.lifetime = LifetimeSeconds(r.serviceLimit);
    } else {
      return tl::unexpected(UnsupportedVersion(m.version_));
    }
    MW_TRY_ASSIGN(auto&& qr, QrCodeImage(content));
    o.qrCode = std::move(qr);
    return o;
  }

  // The first order, made before the dialog opens.
  Result<std::string> doCreateVqeOrder(ui::CommonConfirmParam& confirm) {
    auto texts = m.getVQEConfirmParam("login", uiParam);
    confirm.Title = texts.Title;
    confirm.PushMessage = texts.PushMessage;
    confirm.QrCodeMessage = texts.QrCodeMessage;
    confirm.TransType = param ? param->TransType : 0;
    MW_TRY_ASSIGN(auto&& o, Create(confirm.TransType));
    confirm.QrCode = std::move(o.qrCode);
    confirm.QrCodeTimeOut = o.lifetime;
    return o.serviceNo;
  }

  // A new order when the dialog asks for a QR code: its number and what the dialog shows.
  Result<std::pair<std::string, ui::UpdateVqeQrCodeResult>> doUpdateVqeOrder() {
    MW_TRY_ASSIGN(auto&& o, Create(0));
    return std::pair{o.serviceNo, ui::UpdateVqeQrCodeResult{std::move(o.qrCode), o.lifetime,
                                                            m.QrMessage(uiParam)}};
  }

  Poll doQueryOrder(const std::string& serviceNo, Report& out) {
    if (m.version_ == "v1") return PollV1(server::v1::VQWServer{m.name_, m.url_}, serviceNo, out);
    if (m.version_ == "v2") return PollV2(server::v2::VQWServer{m.name_, m.url_}, serviceNo, out);
    return Poll::Unfinished;
  }

  Result<CommonLoginResult> endOrder(const std::string& appName, Report& r) {
    if (m.version_ == "v2" && r.DataV2) m.SetServicePassCode(r.DataV2->servicePassCode);
    if (r.Type == "ukey") {
      auto certs = mwm::GetCerts(kSignCerts);
      if (r.SelectCert < 0 || static_cast<size_t>(r.SelectCert) >= certs.size()) {
        return Fail("错误的证书选择索引");
      }
      const auto& cert = certs[static_cast<size_t>(r.SelectCert)];
      auto app = cert->GetApp();
      if (!app) return Fail("证书所在的应用已不存在");
      Status in = mwm::Login(*app, r.Password.view());
      r.Password = {};
      MW_TRY(in);
      MW_TRY_ASSIGN(auto&& sig, cert->SignString(random, cert->IsSM2() ? 1 : 3));
      (void)SaveCommonLoginData(appName, "ukey");
      return CommonLoginResult{cert->GetCertB64(), sig, "ukey", cert->Parsed().serialDecimal};
    }
    if (r.Type == "mkey") {
      if (m.version_ == "v1" && r.DataV1) {
        (void)SaveCommonLoginData(appName, "mkey");
        return CommonLoginResult{r.DataV1->cert, r.DataV1->signature, "mkey", r.DataV1->userId};
      }
      if (m.version_ == "v2" && r.DataV2) {
        (void)SaveCommonLoginData(appName, "mkey");
        return CommonLoginResult{r.DataV2->cert, r.DataV2->signature, "mkey", r.DataV2->userId};
      }
      return Fail("缺少移动证书服务器返回数据");
    }
    return Fail(ui::kUserCancel);
  }
};

Result<CommonLoginResult> VQEManager::CommonLogin(ByteView random, const std::string& appName,
                                                  const std::string& type,
                                                  const VQECreateOrderParam* param,
                                                  const VQEUiParam* uiParam) {
  CommonFlow cf{*this, random, param, uiParam};
  std::string defaultType = type;
  if (defaultType.empty()) {
    if (auto d = LoadCommonLoginData(appName)) defaultType = d->LastType;
  }
  ui::CommonConfirmParam confirm;
  confirm.App = appName;
  confirm.DefaultType = defaultType;
  std::string serviceNo;
  if (defaultType == "ukey" || defaultType.empty()) {
    confirm.CertList = getCertNames();
  } else {
    MW_TRY_ASSIGN(auto&& no, cf.doCreateVqeOrder(confirm));
    serviceNo = std::move(no);
  }
  Flow flow(serviceNo, confirm.QrCodeTimeOut > 0 ? confirm.QrCodeTimeOut : kDefaultQrCodeTimeOut,
            true);

  auto dialogTask = [&] {
    confirm.UpdateVqeQrCodeCallBack = [&]() -> Result<ui::UpdateVqeQrCodeResult> {
      MW_TRY_ASSIGN(auto&& r, cf.doUpdateVqeOrder());
      flow.SetOrder(r.first, r.second.QrCodeTimeOut);
      return std::move(r.second);
    };
    confirm.RefreshCertListCallBack = []() -> Result<ui::RefreshCertListResult> {
      return ui::RefreshCertListResult{ui::JoinNameList(getCertNames())};
    };
    confirm.GetPasswordParamCallBack = [](int32_t index) -> Result<ui::PasswordParam> {
      auto certs = mwm::GetCerts(kSignCerts);
      if (index < 0 || static_cast<size_t>(index) >= certs.size()) return Fail("错误的证书索引");
      auto app = certs[static_cast<size_t>(index)]->GetApp();
      if (!app) return Fail("错误的证书索引");
      return mwm::ui::GetPasswordParam(*app);
    };
    auto pusher = std::make_shared<CertListPusher>(flow.Id());
    pusher->Subscribe();
    auto dlg = ui::CurrentDialog();
    Result<ui::ShowCommonLoginResult> answer =
        dlg ? dlg->ShowCommonLoginConfirm(flow.Id(), confirm)
            : Result<ui::ShowCommonLoginResult>(Fail("ui服务没有启动"));
    if (!answer) {
      flow.Complete();
      flow.Put(Report{.Err = answer.error()});
    } else if (flow.Complete()) {
      flow.Put(Report{.Type = answer->Type,
                      .Password = std::move(answer->Password),
                      .SelectCert = answer->SelectCert});
    }
    pusher->End();
  };
  Report r = flow.Run(dialogTask,
                      [&](const std::string& no, Report& out) { return cf.doQueryOrder(no, out); });
  if (r.Err) return tl::unexpected(*r.Err);
  return cf.endOrder(appName, r);
}

}  // namespace mw::vqe::manager
