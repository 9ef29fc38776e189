#include "testing/scripteddialog/scripted_dialog.h"

namespace testing_support {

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

Result<Value> ScriptedDialog::Next(DialogCall call) {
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
  if (step.error) return Fail(*step.error);
  return std::move(step.value);
}

Result<ui::Secret> ScriptedDialog::Pin(DialogCall call) {
  auto v = Next(std::move(call));
  if (!v) return Fail(v.error());
  return ui::Secret(v->is_string() ? v->get<std::string>() : std::string());
}

Result<int32_t> ScriptedDialog::Index(DialogCall call) {
  auto v = Next(std::move(call));
  if (!v) return Fail(v.error());
  if (!v->is_number_integer()) return Fail("scripted dialog: answer is no index");
  if (v->get<int>() < 0) return Fail(ui::kUserCancel);
  return v->get<int32_t>();
}

static std::string Text(const Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<ui::ChangedPin> ScriptedDialog::ChangePasswordDevice(const std::string& deviceName,
                                                            const ui::ChangePasswordParam& param) {
  auto v = Next({.Op = "ChangePasswordDevice", .Name = deviceName, .Change = param});
  if (!v) return Fail(v.error());
  return ui::ChangedPin{ui::Secret(Text(*v, "oldPassword")), ui::Secret(Text(*v, "newPassword"))};
}

Status ScriptedDialog::CloseConfirm(const std::string& id) {
  auto v = Next({.Op = "CloseConfirm", .Name = id});
  if (!v) return Fail(v.error());
  return {};
}

Status ScriptedDialog::CloseNotification(const std::string& id) {
  auto v = Next({.Op = "CloseNotification", .Name = id});
  if (!v) return Fail(v.error());
  return {};
}

Result<std::string> ScriptedDialog::GetOpenFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter) {
  auto v =
      Next({.Op = "GetOpenFileName", .Name = title, .Extra = {{"dir", dir}, {"filter", filter}}});
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<std::vector<std::string>> ScriptedDialog::GetOpenFileNames(const std::string& title,
                                                                  const std::string& dir,
                                                                  const std::string& filter) {
  auto v =
      Next({.Op = "GetOpenFileNames", .Name = title, .Extra = {{"dir", dir}, {"filter", filter}}});
  if (!v) return Fail(v.error());
  if (!v->is_array()) return Fail(ui::kUserCancel);
  return v->get<std::vector<std::string>>();
}

Result<std::string> ScriptedDialog::GetSaveFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter,
                                                    const std::string& selectName) {
  auto v = Next({.Op = "GetSaveFileName",
                 .Name = title,
                 .Extra = {{"dir", dir}, {"filter", filter}, {"selectName", selectName}}});
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : std::string();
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
  auto v = Next({.Op = "MessageBox", .Name = title, .Extra = {{"message", message}}});
  if (!v) return Fail(v.error());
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

Result<ui::ShowCommonLoginResult> ScriptedDialog::ShowCommonLoginConfirm(
    const std::string& id, const ui::CommonConfirmParam& param) {
  auto v = Next({.Op = "ShowCommonLoginConfirm",
                 .Name = id,
                 .Names = param.CertList,
                 .Extra = {{"title", param.Title}, {"app", param.App}}});
  if (!v) return Fail(v.error());
  ui::ShowCommonLoginResult r;
  if (v->is_object()) {
    r.Type = Text(*v, "type");
    r.Password = ui::Secret(Text(*v, "password"));
    r.SelectCert = v->value("selectCert", 0);
  }
  return r;
}

Status ScriptedDialog::ShowImageNotification(const std::string& id, const std::string& title,
                                             const ui::ImageNotification& notification,
                                             const std::vector<ui::Action>& actions) {
  auto v = Next(
      {.Op = "ShowImageNotification",
       .Name = id,
       .Extra = {
           {"title", title}, {"imagePath", notification.ImagePath}, {"actions", actions.size()}}});
  if (!v) return Fail(v.error());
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
  if (!v) return Fail(v.error());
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
  auto v = Next({.Op = "ShowVQEConfirm", .Name = id, .Extra = {{"title", param.Title}}});
  if (!v) return Fail(v.error());
  return {};
}

Status ScriptedDialog::UpdateConfirm(const std::string& id, const std::string& name,
                                     const Value& data) {
  auto v = Next({.Op = "UpdateConfirm", .Name = id, .Extra = {{"name", name}, {"data", data}}});
  if (!v) return Fail(v.error());
  return {};
}

ScopedDialog::ScopedDialog()
    : dialog_(std::make_shared<ScriptedDialog>()), previous_(ui::CurrentDialog()) {
  ui::SetCurrentDialog(dialog_);
}

ScopedDialog::~ScopedDialog() { ui::SetCurrentDialog(previous_); }

}  // namespace testing_support
