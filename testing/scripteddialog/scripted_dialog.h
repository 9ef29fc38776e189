#pragma once
// A dialog for tests: it answers from a script, in order, and records every question it was
// asked. Install it with ScopedDialog; the code under test reaches it through CurrentDialog.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/ui/common_dialog.h"

namespace mw::testing::scripteddialog {

namespace ui = mw::common::ui;

// One question as the dialog saw it.
struct DialogCall {
  std::string Op{};                  // the operation: "LoginCert", "SelectDevice", ...
  std::string Name{};                // certificate, device or seal name; id or title otherwise
  std::vector<std::string> Names{};  // the list of a selection
  ui::PasswordParam Password{};      // what a PIN dialog was told
  ui::ChangePasswordParam Change{};  // what the PIN change dialog was told
  mw::json::Value Extra{};           // the remaining arguments
};

class ScriptedDialog : public ui::CommonDialog {
 public:
  // The next question must be op; it is answered with value: the PIN text, the index, the
  // path or list of paths, {"oldPassword","newPassword"} for a PIN change, {"type",
  // "password","selectCert"} for the common login, null where there is nothing to answer.
  // before runs first, outside the dialog's lock (a test holds a call there).
  void Answer(std::string op, mw::json::Value value = nullptr, std::function<void()> before = {});
  // The next question must be op; it fails with the dialog's message (a cancel, say).
  void Refuse(std::string op, std::string message, std::function<void()> before = {});

  // The next question must be op (ShowVQEConfirm or ShowCommonLoginConfirm): the dialog stays
  // open until CloseConfirm of its id or Finish. An answer or a refusal of such an op ends
  // the dialog at once instead.
  void StayOpen(std::string op, std::function<void()> before = {});

  // The confirm dialogs still open (CloseConfirm never came).
  size_t OpenConfirms() const;
  // Waits until at least n confirm dialogs have been shown; false when the time passed.
  bool WaitShown(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The person's actions in the confirm dialog open last: its callbacks, and an answer that
  // ends it ({"type","password","selectCert"} for the common login; null for the QR dialog)
  // or a refusal (a cancel). Each fails when no confirm dialog is open.
  mw::Result<ui::UpdateVqeQrCodeResult> UpdateQrCode();
  mw::Result<ui::RefreshCertListResult> RefreshCertList();
  mw::Result<ui::PasswordParam> GetPasswordParam(int32_t certIndex);
  mw::Status Finish(mw::json::Value answer = nullptr);
  mw::Status FinishRefused(std::string message);

  std::vector<DialogCall> Calls() const;
  // Answers still unused.
  size_t Pending() const;

  mw::Result<ui::ChangedPin> ChangePasswordDevice(const std::string& deviceName,
                                                  const ui::ChangePasswordParam& param) override;
  mw::Status CloseConfirm(const std::string& id) override;
  mw::Status CloseNotification(const std::string& id) override;
  mw::Result<std::string> GetOpenFileName(const std::string& title, const std::string& dir,
                                          const std::string& filter) override;
  mw::Result<std::vector<std::string>> GetOpenFileNames(const std::string& title,
                                                        const std::string& dir,
                                                        const std::string& filter) override;
  mw::Result<std::string> GetSaveFileName(const std::string& title, const std::string& dir,
                                          const std::string& filter,
                                          const std::string& selectName) override;
  mw::Result<ui::Secret> LoginCert(const std::string& certName,
                                   const ui::PasswordParam& param) override;
  mw::Result<ui::Secret> LoginDevice(const std::string& deviceName,
                                     const ui::PasswordParam& param) override;
  mw::Result<ui::Secret> LoginSeal(const std::string& sealName,
                                   const ui::PasswordParam& param) override;
  mw::Status MessageBox(const std::string& title, const std::string& message) override;
  mw::Result<int32_t> SelectCert(const std::vector<std::string>& names) override;
  mw::Result<int32_t> SelectDevice(const std::vector<std::string>& names) override;
  mw::Result<int32_t> SelectSeal(const std::vector<std::string>& names) override;
  mw::Result<ui::ShowCommonLoginResult> ShowCommonLoginConfirm(
      const std::string& id, const ui::CommonConfirmParam& param) override;
  mw::Status ShowImageNotification(const std::string& id, const std::string& title,
                                   const ui::ImageNotification& notification,
                                   const std::vector<ui::Action>& actions) override;
  mw::Status ShowNotification(const std::string& id, const std::string& title,
                              const ui::TextNotification& notification,
                              const std::vector<ui::Action>& actions) override;
  mw::Status ShowVQEConfirm(const std::string& id, const ui::VQEConfirmParam& param) override;
  mw::Status UpdateConfirm(const std::string& id, const std::string& name,
                           const mw::json::Value& data) override;

 private:
  struct Step {
    std::string op{};
    mw::json::Value value{};
    std::optional<mw::Error> error;
    std::function<void()> before{};
    bool stayOpen = false;
  };
  struct Confirm {
    std::string id;
    ui::UpdateVqeQrCode update{};
    ui::RefreshCertList refresh{};
    ui::GetPasswordParam password{};
    bool closed = false;
    std::optional<mw::Result<mw::json::Value>> answer{};
  };
  mw::Result<Step> NextStep(DialogCall call);
  // Shows a confirm dialog: answers at once, or stays open until closed or finished.
  mw::Result<mw::json::Value> ShowConfirm(DialogCall call, std::shared_ptr<Confirm> c);
  std::shared_ptr<Confirm> Last() const;
  mw::Status End(mw::Result<mw::json::Value> answer);
  // Records the call and hands out the next answer, or an error naming what went wrong.
  mw::Result<mw::json::Value> Next(DialogCall call);
  mw::Result<ui::Secret> Pin(DialogCall call);
  mw::Result<int32_t> Index(DialogCall call);

  mutable std::mutex mu_;
  std::deque<Step> script_;
  std::vector<DialogCall> calls_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Confirm>> open_;
  size_t shown_ = 0;
};

// Installs a fresh ScriptedDialog as the current dialog; the previous one comes back at the
// end of the scope.
class ScopedDialog {
 public:
  ScopedDialog();
  ~ScopedDialog();
  ScopedDialog(const ScopedDialog&) = delete;
  ScopedDialog& operator=(const ScopedDialog&) = delete;

  ScriptedDialog& operator*() const { return *dialog_; }
  ScriptedDialog* operator->() const { return dialog_.get(); }

 private:
  std::shared_ptr<ScriptedDialog> dialog_;
  std::shared_ptr<ui::CommonDialog> previous_;
};

}  // namespace mw::testing::scripteddialog
