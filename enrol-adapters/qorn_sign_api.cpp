// The signing-pad adapter's exports: the enrol interface over the enrol dialog.
#include <cstdint>
#include <memory>
#include <new>

#include "enrol-adapters/adapter_support.h"
#include "enrol-adapters/enroll_interface.h"
#include "enrol-adapters/sdk_binding.h"
#include "enrol-adapters/sign_dialog.h"

using enrol::CEnrollDlg;
using enrol::EnrollContext;
using platform::hostwin::HostWindow;

namespace {

// The terminal SDK, loaded from this library's folder while the library is loaded.
const enrol::TerminalSdk& Sdk() {
  static const enrol::TerminalSdk sdk(
      enrol::ModuleFolder(reinterpret_cast<const void*>(&Sdk)) + "/" + enrol::kSdkFileName, false);
  return sdk;
}

// Binds the SDK when the library is loaded, as a host expects of it.
[[maybe_unused]] const bool g_bound_at_load = (Sdk(), true);

CEnrollDlg* Dialog(void* handle) { return static_cast<CEnrollDlg*>(handle); }

}  // namespace

extern "C" {

int32_t KLEstablishEnrollContext(EnrollContext* ctx) {
  if (!ctx) return enrol::kNullRecord;
  auto dlg = std::make_unique<CEnrollDlg>(Sdk(), static_cast<HostWindow*>(ctx->host_window),
                                          static_cast<HostWindow*>(ctx->placement_window),
                                          static_cast<HostWindow*>(ctx->status_window));
  // A dialog that could not be made leaves the record as it was.
  if (!dlg->Create()) return enrol::kOk;
  ctx->dialog_window = dlg->window();
  ctx->handle = enrol::SignDialogs().Adopt(std::move(dlg));
  return enrol::kOk;
}

int32_t KLReleaseEnrollContext(EnrollContext* ctx) {
  if (!ctx) return enrol::kNoHandle;
  if (ctx->buffer) {
    enrol::ReleaseBuffer(ctx->buffer);
    ctx->buffer = nullptr;
  }
  if (CEnrollDlg* dlg = Dialog(ctx->handle)) {
    ctx->handle = nullptr;
    ctx->dialog_window = nullptr;
    enrol::SignDialogs().Release(dlg);
  }
  return enrol::kOk;
}

int32_t KLListDevices(EnrollContext* ctx, int32_t* count) {
  if (!ctx || !ctx->handle) return enrol::kNoHandle;
  if (!count) return enrol::kNullOutput;
  enrol::Trace("function call ListDevice\n");
  *count = Sdk().DeviceOnline() == 0 ? 1 : 0;
  return enrol::kOk;
}

int32_t KLConnectDevice(EnrollContext* ctx) {
  if (!ctx || !ctx->handle) return enrol::kNoHandle;
  if (auto* placement = Dialog(ctx->handle)->placement()) placement->Show(true);
  return Dialog(ctx->handle)->OpenDevice();
}

int32_t KLDisconnectDevice(void* handle) {
  if (!handle) return enrol::kNoHandle;
  Dialog(handle)->CancelOperate();
  return enrol::kOk;
}

int32_t KLEnrollData(void* handle) {
  if (!handle) return enrol::kNoHandle;
  Dialog(handle)->BeginEnroll();
  return enrol::kOk;
}

int32_t KLCancelEnroll(void* handle) {
  if (!handle) return enrol::kNoHandle;
  CEnrollDlg* dlg = Dialog(handle);
  if (!dlg->connected()) dlg->OpenDevice();
  dlg->pad().Clear();
  Sdk().CancelOperate();
  return enrol::kOk;
}

int32_t KLGetEnrollData(void* handle, uint8_t** data, int32_t* size) {
  if (!handle) return enrol::kNoHandle;
  if (!data || !size) return enrol::kNullOutput;
  *data = nullptr;
  *size = 0;
  auto image = Dialog(handle)->KeptImage();
  if (!image) return enrol::kNoData;
  uint8_t* copy = enrol::CopyToBuffer(*image);
  if (!copy) return enrol::kNoData;
  *data = copy;
  *size = static_cast<int32_t>(image->size());
  return enrol::kOk;
}

}  // extern "C"
