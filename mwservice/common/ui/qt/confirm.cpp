#include "mwservice/common/ui/qt/confirm.h"

#include "mwservice/common/ui/qt/long_lived.h"

namespace mw::common::ui::qt {
namespace {

DialogRegistry& Confirms() {
  static auto* r = new DialogRegistry();  // used until the process ends
  return *r;
}

struct VQEConfirmRequest {
  std::string name = "ShowVQEConfirm";
  std::string id{};
  std::string title{};
  std::string qrCodeMessage{};
  std::string pushMessage{};
  std::string qrCode{};
  int32_t transType = 0;
  int32_t qrCodeTimeOut = 0;
  MW_JSON(VQEConfirmRequest, MW_F(name), MW_F(id), MW_F(title), MW_F(qrCodeMessage),
          MW_F(pushMessage), MW_F(qrCode), MW_F(transType), MW_F(qrCodeTimeOut))
};

// The QR confirm's members, then the key page's.
struct CommonLoginRequest : VQEConfirmRequest {
  CommonLoginRequest() { name = "ShowCommonLoginConfirm"; }
  std::string app{};
  std::string defaultType{};
  std::string certList{};
  MW_JSON_EXTENDS(CommonLoginRequest, VQEConfirmRequest, MW_F(app), MW_F(defaultType),
                  MW_F(certList))
};

struct ConfirmResponse {
  int32_t ret = 0;
  std::string message{};
  std::string type{};
  std::string password{};
  int32_t selectCert = 0;
  ~ConfirmResponse() { WipeString(password); }
  MW_JSON(ConfirmResponse, MW_F(ret), MW_F(message), MW_F(type), MW_F(password), MW_F(selectCert))
};

// The answer of a confirm dialog that wrote one: "ret" other than 0 is a cancel.
Status ReadConfirm(std::string& text, ConfirmResponse& resp) {
  Status st = text.find_first_not_of(" \t\r\n") == std::string::npos
                  ? Status(Fail("EOF"))
                  : json::DecodeFirst(text, resp);
  WipeString(text);
  MW_TRY(st);
  if (resp.ret != 0) return Fail(kUserCancel);
  return {};
}

// The callbacks of the open confirm dialog id, copied out under the registry's lock.
std::optional<RunUiInfo> FindConfirm(const std::string& id) {
  std::lock_guard lock(Confirms().mu);
  auto it = Confirms().open.find(id);
  if (it == Confirms().open.end()) return std::nullopt;
  RunUiInfo info;
  info.UpdateVqeQrCodeCallBack = it->second.UpdateVqeQrCodeCallBack;
  info.RefreshCertListCallBack = it->second.RefreshCertListCallBack;
  info.GetPasswordParamCallBack = it->second.GetPasswordParamCallBack;
  return info;
}

struct IdData {
  std::string id{};
  MW_JSON(IdData, MW_F(id))
};
struct PasswordParamData {
  std::string id{};
  int32_t certIndex = 0;
  MW_JSON(PasswordParamData, MW_F(id), MW_F(certIndex))
};

constexpr const char* kNoDialog = "没有找到VQE界面id";

template <class T>
Result<std::string> AnswerOf(const Result<T>& r) {
  MW_TRY(r);
  return json::Marshal(*r);
}

// Decodes the request's data, finds its dialog and answers through answer(dialog, data).
template <class Data, class F>
Result<std::string> AnswerFor(const std::string& text, F answer) {
  Data d;
  MW_TRY(json::Unmarshal(text, d));
  auto info = FindConfirm(d.id);
  if (!info) return Fail(kNoDialog);
  return answer(*info, d);
}

Result<std::string> UpdateQrCode(const std::string&, const std::string& data) {
  return AnswerFor<IdData>(data, [](const RunUiInfo& i, const IdData&) -> Result<std::string> {
    if (!i.UpdateVqeQrCodeCallBack) return Fail("没有设置VQE更新二维码回调");
    return AnswerOf(i.UpdateVqeQrCodeCallBack());
  });
}

Result<std::string> RefreshCertListAnswer(const std::string&, const std::string& data) {
  return AnswerFor<IdData>(data, [](const RunUiInfo& i, const IdData&) -> Result<std::string> {
    if (!i.RefreshCertListCallBack) return Fail("没有设置更新证书回调");
    return AnswerOf(i.RefreshCertListCallBack());
  });
}

Result<std::string> PasswordParamAnswer(const std::string&, const std::string& data) {
  return AnswerFor<PasswordParamData>(
      data, [](const RunUiInfo& i, const PasswordParamData& d) -> Result<std::string> {
        if (!i.GetPasswordParamCallBack) return Fail("没有设置获取密码信息回调");
        return AnswerOf(i.GetPasswordParamCallBack(d.certIndex));
      });
}

// The members both confirm requests carry.
template <class Req, class Param>
Req QrRequest(const std::string& id, const Param& p) {
  Req req;
  req.id = id;
  req.title = p.Title;
  req.qrCodeMessage = p.QrCodeMessage;
  req.pushMessage = p.PushMessage;
  req.qrCode = p.QrCode;
  req.transType = p.TransType;
  req.qrCodeTimeOut = p.QrCodeTimeOut;
  return req;
}

}  // namespace

Status ShowVQEConfirm(const std::string& id, const VQEConfirmParam& p) {
  auto req = QrRequest<VQEConfirmRequest>(id, p);
  RunUiInfo callbacks;
  callbacks.UpdateVqeQrCodeCallBack = p.UpdateVqeQrCodeCallBack;
  MW_TRY_ASSIGN(auto&& end, RunLongLived(Confirms(), id, json::ToJson(req), callbacks));
  if (!end.response) return {};
  ConfirmResponse resp;
  return ReadConfirm(*end.response, resp);
}

Result<ShowCommonLoginResult> ShowCommonLoginConfirm(const std::string& id,
                                                     const CommonConfirmParam& p) {
  auto req = QrRequest<CommonLoginRequest>(id, p);
  req.app = p.App;
  req.defaultType = p.DefaultType;
  req.certList = JoinNameList(p.CertList);
  RunUiInfo callbacks;
  callbacks.UpdateVqeQrCodeCallBack = p.UpdateVqeQrCodeCallBack;
  callbacks.RefreshCertListCallBack = p.RefreshCertListCallBack;
  callbacks.GetPasswordParamCallBack = p.GetPasswordParamCallBack;
  MW_TRY_ASSIGN(auto&& end, RunLongLived(Confirms(), id, json::ToJson(req), callbacks));
  if (!end.response) return ShowCommonLoginResult{};
  ConfirmResponse resp;
  MW_TRY(ReadConfirm(*end.response, resp));
  return ShowCommonLoginResult{resp.type, Secret(std::move(resp.password)), resp.selectCert};
}

Status CloseConfirm(const std::string& id) {
  CloseDialog(Confirms(), id);
  return {};
}

Status UpdateConfirm(const std::string& id, const std::string& name, const json::Value& data) {
  if (!FindConfirm(id)) return Fail("没有找到界面ID");
  auto server = CurrentUiServer();
  if (!server) return Fail("ui服务没有启动");
  return server->WriteMessage(id, name, data);
}

std::map<std::string, UiRequestHandler> ConfirmHandlers() {
  return {{"updateQrCode", UpdateQrCode},
          {"refreshCertList", RefreshCertListAnswer},
          {"getPasswordParam", PasswordParamAnswer}};
}

}  // namespace mw::common::ui::qt
