#include "mwservice/vqe/manager/manager.h"

#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/vqe/manager/flow.h"
#include "mwservice/vqe/manager/order.h"

namespace mw::vqe::manager {

namespace ui = common::ui;

namespace {

std::string B64(ByteView data) {
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string Fill(const char* pattern, const std::string& name) {
  std::string s(pattern);
  auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, name);
  return s;
}

constexpr const char* kNoDialog = "ui服务没有启动";
constexpr const char* kNoOrderData = "移动证书服务器没有返回订单数据";

}  // namespace

Error Refused(const std::string& msg) { return Error::Text(msg); }

Result<server::v1::CreateQrOrderResponse> CreateV1(const server::v1::VQWServer& server,
                                                   const server::v1::CreateQrOrderRequest& req) {
  auto r = server.CreateQrOrder(req);
  MW_TRY(r);
  if (r->status != 0) return tl::unexpected(Refused(r->msg));
  return r;
}

Result<server::v2::CreateOrderData> CreateV2(const server::v2::VQWServer& server,
                                             const server::v2::CreateOrderRequest& req) {
  MW_TRY_ASSIGN(auto&& r, server.CreateOrder(req));
  if (r.status != 0) return tl::unexpected(Refused(r.msg));
  if (!r.data) return Fail(kNoOrderData);
  return std::move(*r.data);
}

int32_t LifetimeV1(const server::v1::CreateQrOrderResponse& r) {
  return r.returnJson ? LifetimeSeconds(r.returnJson->qrCodeDiff) : kDefaultQrCodeTimeOut;
}

Poll PollV1(const server::v1::VQWServer& server, const std::string& serviceNo, Report& out) {
  auto r = server.LunXunGetResult(serviceNo);
  if (!r) {
    out.Err = r.error();
    return Poll::Reported;
  }
  if (r->status == -2) return Poll::Lapsed;
  if (r->status != 0) {
    out.Err = Refused(r->msg);
    return Poll::Reported;
  }
  if (!r->data || r->data->status != 1) return Poll::Unfinished;
  out.Type = "mkey";
  out.DataV1 = std::move(r->data);
  return Poll::Reported;
}

Poll PollV2(const server::v2::VQWServer& server, const std::string& serviceNo, Report& out) {
  auto r = server.QueryOrder(serviceNo);
  if (!r) {
    out.Err = r.error();
    return Poll::Reported;
  }
  if (r->status != 0) {
    out.Err = Refused(r->msg);
    return Poll::Reported;
  }
  if (!r->data || r->data->status != 1) return Poll::Unfinished;
  out.Type = "mkey";
  out.DataV2 = std::move(r->data);
  return Poll::Reported;
}

VQEManager::VQEManager(std::string name, std::string url, std::string version, std::string appId)
    : name_(std::move(name)),
      url_(std::move(url)),
      appId_(std::move(appId)),
      version_(std::move(version)) {}

std::string VQEManager::ServicePassCode() const {
  std::lock_guard lk(mu_);
  return servicePassCode_;
}

void VQEManager::SetServicePassCode(const std::string& code) {
  if (code.empty()) return;
  std::lock_guard lk(mu_);
  servicePassCode_ = code;
}

std::string VQEManager::QrMessage(const VQEUiParam* uiParam) const {
  if (uiParam && !uiParam->QrCodeMessage.empty()) return uiParam->QrCodeMessage;
  return Fill("请打开%s扫码确认", name_);
}

ui::VQEConfirmParam VQEManager::getVQEConfirmParam(const std::string& op,
                                                   const VQEUiParam* uiParam) const {
  ui::VQEConfirmParam p;
  if (uiParam && !uiParam->Title.empty()) {
    p.Title = uiParam->Title;
  } else if (op == "sign") {
    p.Title = "签名确认";
  } else if (op == "login") {
    p.Title = "登录确认";
  }
  p.QrCodeMessage = QrMessage(uiParam);
  p.PushMessage =
      uiParam && !uiParam->PushMessage.empty() ? uiParam->PushMessage : Fill("请打开%s确认", name_);
  return p;
}

Result<VQELoginResult> VQEManager::Login(ByteView random, const VQECreateOrderParam* param,
                                         const VQEUiParam* uiParam) {
  MW_TRY_ASSIGN(auto&& d, doOrder("login", random, "", param, uiParam));
  return VQELoginResult{d.Cert, d.Signature, d.UserId};
}

Result<VQESignResult> VQEManager::Sign(ByteView data, const std::string& userId,
                                       const VQECreateOrderParam* param,
                                       const VQEUiParam* uiParam) {
  MW_TRY_ASSIGN(auto&& d, doOrder("sign", data, userId, param, uiParam));
  return VQESignResult{d.Cert, d.Signature};
}

Result<VQEOrderData> VQEManager::doOrder(const std::string& op, ByteView data,
                                         const std::string& userId,
                                         const VQECreateOrderParam* param,
                                         const VQEUiParam* uiParam) {
  if (op != "login" && op != "sign") return Fail("不支持的VQE操作类型:" + op);
  if (version_ == "v1") return doOrderV1(op, data, userId, param, uiParam);
  return doOrderV2(op, data, userId, param, uiParam);
}

namespace {

// Shows the QR confirm dialog of a flow; a failure (a cancel, the image) is the flow's report.
void ShowConfirm(Flow& flow, ui::VQEConfirmParam confirm, const std::string& qrContent,
                 int32_t lifetime) {
  auto qr = QrCodeImage(qrContent);
  Status st;
  if (!qr) {
    st = Fail(qr.error());
  } else if (auto dlg = ui::CurrentDialog(); !dlg) {
    st = Fail(kNoDialog);
  } else {
    confirm.QrCode = std::move(*qr);
    confirm.QrCodeTimeOut = lifetime;
    st = dlg->ShowVQEConfirm(flow.Id(), confirm);
  }
  if (!st) {
    flow.Complete();
    flow.Put(Report{.Err = st.error()});
  }
}

}  // namespace

Result<VQEOrderData> VQEManager::doOrderV1(const std::string& op, ByteView data,
                                           const std::string& userId,
                                           const VQECreateOrderParam* param,
                                           const VQEUiParam* uiParam) {
  const server::v1::VQWServer server{name_, url_};
  server::v1::CreateQrOrderRequest req{.AppId = appId_,
                                       .OpType = op == "sign" ? 1 : 0,
                                       .TransType = param ? param->TransType : 0,
                                       .QrCodeType = param ? param->QrCodeType : 0,
                                       .OriginalB64 = B64(data),
                                       .UserId = op == "sign" ? userId : "",
                                       .CertId = ""};
  MW_TRY_ASSIGN(auto&& created, CreateV1(server, req));
  const int32_t life = LifetimeV1(created);
  Flow flow(created.data, life, true);
  std::mutex reqMu;  // the request record is re-sent by QR updates

  auto update = [&]() -> Result<ui::UpdateVqeQrCodeResult> {
    server::v1::CreateQrOrderRequest again;
    {
      std::lock_guard lk(reqMu);
      req.TransType = 0;
      again = req;
    }
    MW_TRY_ASSIGN(auto&& n, CreateV1(server, again));
    MW_TRY_ASSIGN(auto&& qr, QrCodeImage(n.data));
    const int32_t newLife = LifetimeV1(n);
    flow.SetOrder(n.data, newLife);
    return ui::UpdateVqeQrCodeResult{std::move(qr), newLife, QrMessage(uiParam)};
  };
  auto dialogTask = [&] {
    auto confirm = getVQEConfirmParam(op, uiParam);
    confirm.TransType = 0;
    confirm.UpdateVqeQrCodeCallBack = update;
    ShowConfirm(flow, std::move(confirm), created.data, life);
  };
  Report r = flow.Run(dialogTask,
                      [&](const std::string& no, Report& out) { return PollV1(server, no, out); });
  if (r.Err) return tl::unexpected(*r.Err);
  if (!r.DataV1) return Fail(kNoOrderData);
  return VQEOrderData{r.DataV1->cert, r.DataV1->signature, r.DataV1->userId};
}

Result<VQEOrderData> VQEManager::doOrderV2(const std::string& op, ByteView data,
                                           const std::string& userId,
                                           const VQECreateOrderParam* param,
                                           const VQEUiParam* uiParam) {
  const server::v2::VQWServer server{name_, url_};
  server::v2::CreateOrderRequest req;
  req.AppId = appId_;
  req.OpType = op == "sign" ? 1 : 0;
  req.TransType = param ? param->TransType : 0;
  req.QrCodeType = param ? param->QrCodeType : 0;
  req.OriginalB64 = B64(data);
  if (op == "sign") req.UserId = userId;
  req.ServicePassCode = ServicePassCode();
  MW_TRY_ASSIGN(auto&& created, CreateV2(server, req));
  const server::v2::CreateOrderData order = std::move(created);
  const int32_t life = LifetimeSeconds(order.serviceLimit);
  const bool showDialog = order.modeType != 1;
  Flow flow(order.serviceNo, life, showDialog);
  std::mutex reqMu;

  auto update = [&]() -> Result<ui::UpdateVqeQrCodeResult> {
    server::v2::CreateOrderRequest again;
    {
      std::lock_guard lk(reqMu);
      req.TransType = 0;
      again = req;
    }
    MW_TRY_ASSIGN(auto&& n, CreateV2(server, again));
    MW_TRY_ASSIGN(auto&& qr, QrCodeImage(n.content));
    const int32_t newLife = LifetimeSeconds(n.serviceLimit);
    flow.SetOrder(n.serviceNo, newLife);
    return ui::UpdateVqeQrCodeResult{std::move(qr), newLife, QrMessage(uiParam)};
  };
  std::function<void()> dialogTask;
  if (showDialog) {
    dialogTask = [&] {
      auto confirm = getVQEConfirmParam(op, uiParam);
      confirm.TransType = 0;
      confirm.UpdateVqeQrCodeCallBack = update;
      ShowConfirm(flow, std::move(confirm), order.content, life);
    };
  }
  Report r = flow.Run(dialogTask,
                      [&](const std::string& no, Report& out) { return PollV2(server, no, out); });
  if (r.Err) return tl::unexpected(*r.Err);
  if (!r.DataV2) return Fail(kNoOrderData);
  SetServicePassCode(r.DataV2->servicePassCode);
  return VQEOrderData{r.DataV2->cert, r.DataV2->signature, r.DataV2->userId};
}

}  // namespace mw::vqe::manager
