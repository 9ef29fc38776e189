// The fingerprint adapter's exports: the enrol interface over a placeholder dialog; the
// terminal captures the sample and hands it over as Base64 text.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "enrol-adapters/adapter_support.h"
#include "enrol-adapters/dialog_owner.h"
#include "enrol-adapters/enroll_interface.h"
#include "enrol-adapters/sdk_binding.h"
#include "platform/codepage.h"
#include "platform/hostwin.h"

using enrol::EnrollContext;
using platform::hostwin::HostWindow;

namespace {

constexpr const char* kAppName = "QORNFPAPI";
constexpr const char* kInstruction =
    "指纹采集开始：请使用同一个手指连续录入指纹，直到系统提示指纹采集成功。";

const enrol::TerminalSdk& Sdk() {
  static const enrol::TerminalSdk sdk(
      enrol::ModuleFolder(reinterpret_cast<const void*>(&Sdk)) + "/" + enrol::kSdkFileName, true);
  return sdk;
}

[[maybe_unused]] const bool g_bound_at_load = (Sdk(), true);

class FingerDialog;
// Made on first use, after the SDK's binding: so gone before it when the library unloads.
enrol::DialogOwner<FingerDialog>& Dialogs() {
  static enrol::DialogOwner<FingerDialog> owner;
  return owner;
}

class FingerDialog {
 public:
  FingerDialog(HostWindow* host, HostWindow* placement, HostWindow* status)
      : host_(host), placement_(placement), status_(status) {}

  ~FingerDialog() {
    if (connected_) {
      enrol::Trace(" QORNFPAPI ~CEnrollDlg() WYQ_CancelOperate");
      Sdk().CancelOperate();
    }
  }

  // A 1-pixel placeholder at the host's client origin.
  bool Create() {
    if (!host_) return false;
    window_.SetScreenRect({0, 0, 1, 1});
    window_.Show(true);
    return true;
  }

  HostWindow* window() { return &window_; }
  HostWindow* placement() { return placement_; }

  int OpenDevice() {
    enrol::Trace(" QORNFPAPI ConnectDevice");
    if (Sdk().DeviceOnline() == enrol::kSdkAbsent) enrol::ShowMessageBox("打开设备失败", kAppName);
    connected_ = true;
    return Cancel();
  }

  int Cancel() {
    enrol::Trace(" QORNFPAPI CancelEnroll");
    if (!connected_) return OpenDevice();
    Sdk().CancelOperate();
    return 0;
  }

  void Disconnect() {
    enrol::Trace(" QORNFPAPI DisconnectDevice");
    if (connected_) Sdk().CancelOperate();
  }

  void BeginEnroll() {
    enrol::Trace(" QORNFPAPI BeginEnroll");
    if (status_) status_->SetText(kInstruction);
    Sdk().ReadFingerprintNoSave(5, 0, 1, &FingerDialog::Callback);
  }

  void Deliver(uint32_t msg) {
    if (msg != enrol::kWmClose) return;
    enrol::Trace(" QORNFPAPI OnClose");
    if (connected_) Sdk().CancelOperate();
  }

  std::vector<uint8_t> Sample() const {
    std::lock_guard lock(sample_mu_);
    return sample_;
  }

  // The step that failed, or 0 with the sample kept.
  int DecodeFingerData(const char* text) {
    if (!text) return 1;
    // The text in the callers' code page; Base64 needs nothing beyond its ASCII.
    auto wide = platform::GbkToUtf16BeStrict(text);
    if (!wide) return 2;
    auto bytes = enrol::DecodeBase64(platform::Utf16ToUtf8(platform::FromUtf16Be(*wide)));
    if (!bytes) return 5;
    std::lock_guard lock(sample_mu_);
    sample_ = std::move(*bytes);
    return 0;
  }

  // Runs on the terminal's thread with no lock held: the host may release or establish a
  // context from what it is handed here.
  void OnFinger(int code, const char* text) {
    enrol::Trace("---> QORNFPAPI GetFingerDataCB");
    if (code == 0) {
      code = DecodeFingerData(text);
      if (code == 0) {
        Disconnect();
        // Sent: the terminal's thread waits while the host handles it.
        if (Host()) host_->Send(enrol::kWmSampleReady);
        return;
      }
    } else if (code == enrol::kSdkCancelled) {
      if (Host()) host_->Post(enrol::kWmCancelled);
      return;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "ErrorCode: (%d)\n", code);
    enrol::ShowMessageBox(buf, kAppName);
    if (Host()) host_->Post(enrol::kWmSampleError);
  }

  static void Callback(int code, int, const char* text) {
    if (auto dialog = Dialogs().Current()) dialog->OnFinger(code, text);
  }

 private:
  // The host's window while the host holds this dialog.
  bool Host() { return host_ && Dialogs().Holds(this); }

  HostWindow* host_;
  HostWindow* placement_;
  HostWindow* status_;
  HostWindow window_;
  std::atomic<bool> connected_{false};
  mutable std::mutex sample_mu_;
  std::vector<uint8_t> sample_;
};

FingerDialog* Dialog(void* handle) { return static_cast<FingerDialog*>(handle); }

}  // namespace

extern "C" {

int32_t KLEstablishEnrollContext(EnrollContext* ctx) {
  if (!ctx) return enrol::kNullRecord;
  auto dlg = std::make_unique<FingerDialog>(static_cast<HostWindow*>(ctx->host_window),
                                            static_cast<HostWindow*>(ctx->placement_window),
                                            static_cast<HostWindow*>(ctx->status_window));
  if (!dlg->Create()) return enrol::kOk;
  ctx->dialog_window = dlg->window();
  ctx->handle = Dialogs().Adopt(std::move(dlg));
  return enrol::kOk;
}

int32_t KLReleaseEnrollContext(EnrollContext* ctx) {
  if (!ctx) return enrol::kNoHandle;
  enrol::ReleaseBuffer(ctx->buffer);
  ctx->buffer = nullptr;
  FingerDialog* dialog = Dialog(ctx->handle);
  ctx->handle = nullptr;
  ctx->dialog_window = nullptr;
  if (dialog) Dialogs().Release(dialog);
  return enrol::kOk;
}

int32_t KLListDevices(EnrollContext* ctx, int32_t* count) {
  if (!ctx || !ctx->handle) return enrol::kNoHandle;
  if (!count) return enrol::kNullOutput;
  enrol::Trace(" QORNFPAPI ListDevice");
  int rc = Sdk().DeviceOnline();
  enrol::Trace(" QORNFPAPI WYQ_DeviceOnline");
  *count = rc == 0 ? 1 : 0;
  enrol::Trace(*count ? " QORNFPAPI ListDevice 1" : " QORNFPAPI ListDevice 0");
  return enrol::kOk;
}

int32_t KLConnectDevice(EnrollContext* ctx) {
  if (!ctx || !ctx->handle) return enrol::kNoHandle;
  if (auto* placement = Dialog(ctx->handle)->placement()) placement->Show(true);
  Dialog(ctx->handle)->OpenDevice();
  return enrol::kOk;
}

int32_t KLDisconnectDevice(void* handle) {
  if (!handle) return enrol::kNoHandle;
  Dialog(handle)->Disconnect();
  return enrol::kOk;
}

int32_t KLEnrollData(void* handle) {
  if (!handle) return enrol::kNoHandle;
  Dialog(handle)->BeginEnroll();
  return enrol::kOk;
}

int32_t KLCancelEnroll(void* handle) {
  if (!handle) return enrol::kNoHandle;
  Dialog(handle)->Cancel();
  return enrol::kOk;
}

int32_t KLGetEnrollData(void* handle, uint8_t** data, int32_t* size) {
  if (!handle) return enrol::kNoHandle;
  if (!data || !size) return enrol::kNullOutput;
  *data = nullptr;
  *size = 0;
  std::vector<uint8_t> sample = Dialog(handle)->Sample();
  if (sample.empty()) return enrol::kOk;
  *data = enrol::CopyToBuffer(sample);
  if (*data) *size = static_cast<int32_t>(sample.size());
  return enrol::kOk;
}

}  // extern "C"
