#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::testing::scripteddialog {

using mw::Fail;
using mw::Result;
using mw::Status;
using mw::json::Value;

void ScriptedDialog::Answer(std::string op, Value value, std::function<void()> before) {
  std::lock_guard lock(mu_);
  script_.push_back({std::move(op), std::move(value), std::nullopt, std::move(before)});
}

void ScriptedDialog::Refuse(std::string op, std::string message, std::function<void()> before) {
  std::lock_guard lock(mu_);
  script_.push_back(
      {std::move(op), nullptr, mw::Error::Text(std::move(message)), std::move(before)});
}

std::vector<DialogCall> ScriptedDialog::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t ScriptedDialog::Pending() const {
  std::lock_guard lock(mu_);
  return script_.size();
}

void ScriptedDialog::StayOpen(std::string op, std::function<void()> before) {
  std::lock_guard lock(mu_);
  script_.push_back({std::move(op), nullptr, std::nullopt, std::move(before), true});
}

size_t ScriptedDialog::OpenConfirms() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

bool ScriptedDialog::WaitShown(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return shown_ >= n; });
}

std::shared_ptr<ScriptedDialog::Confirm> ScriptedDialog::Last() const {
  std::lock_guard lock(mu_);
  return open_.empty() ? nullptr : open_.back();
}

Result<ui::UpdateVqeQrCodeResult> ScriptedDialog::UpdateQrCode() {
  auto c = Last();
  if (!c || !c->update) return Fail("scripted dialog: no open dialog takes a QR update");
  return c->update();
}

Result<ui::RefreshCertListResult> ScriptedDialog::RefreshCertList() {
  auto c = Last();
  if (!c || !c->refresh) return Fail("scripted dialog: no open dialog refreshes a list");
  return c->refresh();
}

Result<ui::PasswordParam> ScriptedDialog::GetPasswordParam(int32_t certIndex) {
  auto c = Last();
  if (!c || !c->password) return Fail("scripted dialog: no open dialog asks for a PIN");
  return c->password(certIndex);
}

Status ScriptedDialog::End(Result<Value> answer) {
  std::lock_guard lock(mu_);
  if (open_.empty()) return Fail("scripted dialog: no confirm dialog is open");
  open_.back()->answer = std::move(answer);
  cv_.notify_all();
  return {};
}

Status ScriptedDialog::Finish(Value answer) { return End(std::move(answer)); }

Status ScriptedDialog::FinishRefused(std::string message) { return End(Fail(std::move(message))); }

Result<ScriptedDialog::Step> ScriptedDialog::NextStep(DialogCall call) {
  Step step;
  {
    std::lock_guard lock(mu_);
    std::string op = call.Op;
    calls_.push_back(std::move(call));
    if (script_.empty()) return Fail("scripted dialog: nothing scripted for " + op);
    if (script_.front().op != op) {
      return Fail("scripted dialog: asked " + op + ", scripted " + script_.front().op);
    }
    step = std::move(script_.front());
    script_.pop_front();
  }
  if (step.before) step.before();
  return step;
}

Result<Value> ScriptedDialog::ShowConfirm(DialogCall call, std::shared_ptr<Confirm> c) {
  auto step = NextStep(std::move(call));
  std::unique_lock lock(mu_);
  // Open before it counts as shown: a test that waits for the dialog then reaches it.
  if (step && step->stayOpen) open_.push_back(c);
  ++shown_;
  cv_.notify_all();
  MW_TRY(step);
  if (!step->stayOpen) {
    if (step->error) return Fail(*step->error);
    return std::move(step->value);
  }
  cv_.wait(lock, [&] { return c->closed || c->answer.has_value(); });
  open_.remove(c);
  if (c->answer) return std::move(*c->answer);
  return Value(nullptr);  // closed: no answer
}

Result<Value> ScriptedDialog::Next(DialogCall call) {
  MW_TRY_ASSIGN(auto&& step, NextStep(std::move(call)));
  if (step.error) return Fail(*step.error);
  return std::move(step.value);
}

Result<ui::Secret> ScriptedDialog::Pin(DialogCall call) {
  MW_TRY_ASSIGN(auto&& v, Next(std::move(call)));
  return ui::Secret(v.is_string() ? v.get<std::string>() : std::string());
}

Result<int32_t> ScriptedDialog::Index(DialogCall call) {
  MW_TRY_ASSIGN(auto&& v, Next(std::move(call)));
  if (!v.is_number_integer()) return Fail("scripted dialog: answer is no index");
  if (v.get<int>() < 0) return Fail(ui::kUserCancel);
  return v.get<int32_t>();
}

static std::string Text(const Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<ui::ChangedPin> ScriptedDialog::ChangePasswordDevice(const std::string& deviceName,
                                                            const ui::ChangePasswordParam& param) {
  MW_TRY_ASSIGN(auto&& v,
                Next({.Op = "ChangePasswordDevice", .Name = deviceName, .Change = param}));
  return ui::ChangedPin{ui::Secret(Text(v, "oldPassword")), ui::Secret(Text(v, "newPassword"))};
}

Status ScriptedDialog::CloseConfirm(const std::string& id) {
  // Not scripted: a flow may close more than once. It always succeeds.
  std::lock_guard lock(mu_);
  calls_.push_back({.Op = "CloseConfirm", .Name = id});
  for (auto& c : open_) {
    if (c->id == id) c->closed = true;
  }
  cv_.notify_all();
  return {};
}

Status ScriptedDialog::CloseNotification(const std::string& id) {
  MW_TRY(Next({.Op = "CloseNotification", .Name = id}));
  return {};
}

Result<std::string> ScriptedDialog::GetOpenFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter) {
  auto v =
      Next({.Op = "GetOpenFileName", .Name = title, .Extra = {{"dir", dir}, {"filter", filter}}});
  MW_TRY(v);
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<std::vector<std::string>> ScriptedDialog::GetOpenFileNames(const std::string& title,
                                                                  const std::string& dir,
                                                                  const std::string& filter) {
  auto v =
      Next({.Op = "GetOpenFileNames", .Name = title, .Extra = {{"dir", dir}, {"filter", filter}}});
  MW_TRY(v);
  if (!v->is_array()) return Fail(ui::kUserCancel);
  return v->get<std::vector<std::string>>();
}

Result<std::string> ScriptedDialog::GetSaveFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter,
                                                    const std::string& selectName) {
  MW_TRY_ASSIGN(auto&& v,
                Next({.Op = "GetSaveFileName",
                      .Name = title,
                      .Extra = {{"dir", dir}, {"filter", filter}, {"selectName", selectName}}}));
  return v.is_string() ? v.get<std::string>() : std::string();
}

Result<ui::Secret> ScriptedDialog::LoginCert(const std::string& certName,
                                             const ui::PasswordParam& param) {
  return Pin({.Op = "LoginCert", .Name = certName, .Password = param});
}

Result<ui::Secret> ScriptedDialog::LoginDevice(const std::string& deviceName,
                                               const ui::PasswordParam& param) {
  return Pin({.Op = "LoginDevice", .Name = deviceName, .Password = param});
}

Result<ui::Secret> ScriptedDialog::LoginSeal(const std::string& sealName,
                                             const ui::PasswordParam& param) {
  return Pin({.Op = "LoginSeal", .Name = sealName, .Password = param});
}

Status ScriptedDialog::MessageBox(const std::string& title, const std::string& message) {
  MW_TRY(Next({.Op = "MessageBox", .Name = title, .Extra = {{"message", message}}}));
  return {};
}

Result<int32_t> ScriptedDialog::SelectCert(const std::vector<std::string>& names) {
  return Index({.Op = "SelectCert", .Names = names});
}

Result<int32_t> ScriptedDialog::SelectDevice(const std::vector<std::string>& names) {
  return Index({.Op = "SelectDevice", .Names = names});
}

Result<int32_t> ScriptedDialog::SelectSeal(const std::vector<std::string>& names) {
  return Index({.Op = "SelectSeal", .Names = names});
}

// What both confirm dialogs are told; the common login adds its application and default type.
template <class P>
static Value ConfirmExtra(const P& param) {
  Value v = {{"title", param.Title},
             {"qrCodeMessage", param.QrCodeMessage},
             {"pushMessage", param.PushMessage},
             {"qrCode", param.QrCode},
             {"transType", param.TransType},
             {"qrCodeTimeOut", param.QrCodeTimeOut}};
  if constexpr (std::is_same_v<P, ui::CommonConfirmParam>) {
    v["app"] = param.App;
    v["defaultType"] = param.DefaultType;
  }
  return v;
}

Result<ui::ShowCommonLoginResult> ScriptedDialog::ShowCommonLoginConfirm(
    const std::string& id, const ui::CommonConfirmParam& param) {
  auto c = std::make_shared<Confirm>(Confirm{.id = id,
                                             .update = param.UpdateVqeQrCodeCallBack,
                                             .refresh = param.RefreshCertListCallBack,
                                             .password = param.GetPasswordParamCallBack});
  MW_TRY_ASSIGN(auto&& v, ShowConfirm({.Op = "ShowCommonLoginConfirm",
                                       .Name = id,
                                       .Names = param.CertList,
                                       .Extra = ConfirmExtra(param)},
                                      c));
  ui::ShowCommonLoginResult r;
  if (v.is_object()) {
    r.Type = Text(v, "type");
    r.Password = ui::Secret(Text(v, "password"));
    r.SelectCert = v.value("selectCert", 0);
  }
  return r;
}

Status ScriptedDialog::ShowImageNotification(const std::string& id, const std::string& title,
                                             const ui::ImageNotification& notification,
                                             const std::vector<ui::Action>& actions) {
  MW_TRY(Next(
      {.Op = "ShowImageNotification",
       .Name = id,
       .Extra = {
           {"title", title}, {"imagePath", notification.ImagePath}, {"actions", actions.size()}}}));
  return {};
}

Status ScriptedDialog::ShowNotification(const std::string& id, const std::string& title,
                                        const ui::TextNotification& notification,
                                        const std::vector<ui::Action>& actions) {
  auto v =
      Next({.Op = "ShowNotification",
            .Name = id,
            .Extra = {
                {"title", title}, {"message", notification.Message}, {"actions", actions.size()}}});
  MW_TRY(v);
  // An answer that is a number clicks that button (counted from 1).
  if (v->is_number_integer()) {
    int i = v->get<int>();
    if (i >= 1 && i <= static_cast<int>(actions.size()) && actions[i - 1].OnClick) {
      actions[i - 1].OnClick();
    }
  }
  return {};
}

Status ScriptedDialog::ShowVQEConfirm(const std::string& id, const ui::VQEConfirmParam& param) {
  auto c = std::make_shared<Confirm>(Confirm{.id = id, .update = param.UpdateVqeQrCodeCallBack});
  MW_TRY(ShowConfirm({.Op = "ShowVQEConfirm", .Name = id, .Extra = ConfirmExtra(param)}, c));
  return {};
}

Status ScriptedDialog::UpdateConfirm(const std::string& id, const std::string& name,
                                     const Value& data) {
  // Not scripted: pushes come from other tasks at any time. Only an open dialog takes one.
  std::lock_guard lock(mu_);
  calls_.push_back({.Op = "UpdateConfirm", .Name = id, .Extra = {{"name", name}, {"data", data}}});
  for (auto& c : open_) {
    if (c->id == id) return {};
  }
  return Fail("没有找到界面ID");
}

ScopedDialog::ScopedDialog()
    : dialog_(std::make_shared<ScriptedDialog>()), previous_(ui::CurrentDialog()) {
  ui::SetCurrentDialog(dialog_);
}

ScopedDialog::~ScopedDialog() { ui::SetCurrentDialog(previous_); }

}  // namespace mw::testing::scripteddialog
