#include "enrol-adapters/sign_dialog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "enrol-adapters/adapter_support.h"
#include "enrol-adapters/enroll_interface.h"
#include "platform/codepage.h"
#include "platform/private_folder.h"
#include "platform/registry.h"

namespace enrol {
namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Zavro\\ZavroEnrollDev\\HWDev\\QORNSign";
constexpr const char* kAppName = "QORNSignAPI";
constexpr const char* kTitle = "手写签字尽量占满全屏";
constexpr const char* kInstruction =
    "手写签名采集开始：请在空白区签下您的姓名，完成后点击屏幕上的“确认”按钮。";

std::string Format(const char* fmt, int a, int b = 0, int c = 0, int d = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
  return buf;
}

}  // namespace

DialogOwner<CEnrollDlg>& SignDialogs() {
  // Made on first use, after the SDK's binding: so gone before it when the library unloads.
  static DialogOwner<CEnrollDlg> owner;
  return owner;
}

bool CEnrollDlg::Held() { return SignDialogs().Holds(this); }

uint32_t ReadPadSetting(const char* name, uint32_t fallback) {
  auto key = platform::registry::Key::Open(platform::registry::Hive::LocalMachine, kSettingsKey);
  if (!key) return fallback;
  auto v = key->GetDword(name);
  return v && *v != 0 ? *v : fallback;
}

CEnrollDlg::CEnrollDlg(const TerminalSdk& sdk, HostWindow* host, HostWindow* placement,
                       HostWindow* status)
    : sdk_(sdk), host_(host), placement_(placement), status_(status) {
  // What the host sends to the dialog's window reaches its message handling.
  window_.SetHandler([this](uint32_t msg, uintptr_t wparam, intptr_t) -> intptr_t {
    Deliver(msg, wparam);
    return 0;
  });
}

CEnrollDlg::~CEnrollDlg() {
  window_.SetHandler(nullptr);
  if (connected_) sdk_.CancelOperate();
  connected_ = false;
  end_of_input_ = false;
}

bool CEnrollDlg::Create() {
  if (!host_ || !placement_) return false;
  auto origin = host_->ClientOrigin();
  auto r = placement_->ScreenRect();
  window_.SetScreenRect(
      {r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y});
  window_.Show(true);
  pad_.Resize(r.width(), r.height());
  uint32_t pen = ReadPadSetting("PenSize", kDefaultPenSize);
  // Beyond the full pressure the divisor of the stroke width would be 0.
  pen_size_ = static_cast<int>(std::min<uint32_t>(pen, kMaxPressure));
  pad_.SetPenSize(pen_size_);
  pad_.SetAutoCrop(ReadPadSetting("AutoCrop", 0) != 0);
  return true;
}

int CEnrollDlg::OpenDevice() {
  int rc = sdk_.DeviceOnline();
  if (rc != 0) {
    ShowMessageBox("打开设备失败", kAppName);
    return rc;
  }
  connected_ = true;
  pad_.Clear();
  sdk_.CancelOperate();
  return 0;
}

void CEnrollDlg::BeginEnroll() {
  pad_.Clear();
  end_of_input_ = false;
  Trace("function call BeginEnroll\n");
  if (status_) status_->SetText(kInstruction);
  std::string folder = "/tmp";
  if (auto f = platform::PrivateFolder("zavro-enrol")) {
    folder = *f;
    Trace("Path:" + folder + "\n");
  }
  std::string xml = folder + "/vxhw.xml", png = folder + "/vxsign.png";
  std::string title = platform::Utf8ToGbkLossy(kTitle);
  sdk_.SignNamePointEx(1, title.c_str(), xml.c_str(), png.c_str(), pen_size_,
                       &CEnrollDlg::ResultCallback, &CEnrollDlg::PointCallback);
}

void CEnrollDlg::OnSignConfirm() {
  auto image = pad_.RenderSignImage();
  if (!image) {
    Trace("no sign image!");
    return;
  }
  if (!IsInkedImage(image->data(), image->size())) return;
  if (!connected_) OpenDevice();
  pad_.Clear();
  sdk_.CancelOperate();
  if (connected_) sdk_.CancelOperate();
  {
    std::lock_guard lock(image_mu_);
    image_ = std::move(*image);
  }
  window_.Show(false);
  if (host_ && Held()) host_->Post(kWmImageReady);
}

void CEnrollDlg::OnPoint(const PenPoint& p) {
  if (end_of_input_) return;
  switch (p.flag) {
    case 1:
      return;
    case 2:
      end_of_input_ = true;
      return;
    case 4:
      Trace("TODO: clear the picture\n");
      pad_.Clear();
      return;
    default:
      pad_.AddPoint(p);
  }
}

void CEnrollDlg::OnResult(int code) {
  Trace(Format("ResponseErrorCodeCallback--errcode: %d\n", code));
  if (code == 0) {
    OnSignConfirm();
  } else if (code == kSdkCancelled) {
    pad_.Clear();
    if (host_ && Held()) host_->Post(kWmCancelled);
  }
}

void CEnrollDlg::Deliver(uint32_t msg, uintptr_t wparam) {
  if (msg == kWmConfirm) {
    OnSignConfirm();
  } else if (msg == kWmPoint && wparam) {
    const auto* p = reinterpret_cast<const PenPoint*>(wparam);
    Trace(Format("Point: (%d,%d) [presss=%d, type=%d]\n", p->x, p->y, p->pressure, p->flag));
    pad_.AddPoint(*p);
  } else if (msg == kWmClose) {
    if (connected_) sdk_.CancelOperate();
    pad_.Clear();
    window_.Show(false);
  }
}

void CEnrollDlg::CancelOperate() {
  if (connected_) sdk_.CancelOperate();
}

std::optional<std::vector<uint8_t>> CEnrollDlg::KeptImage() const {
  std::lock_guard lock(image_mu_);
  if (image_.empty() || !IsInkedImage(image_.data(), image_.size())) return std::nullopt;
  return image_;
}

void CEnrollDlg::PointCallback(PenPoint* p) {
  if (!p) return;
  if (auto dialog = SignDialogs().Current()) dialog->OnPoint(*p);
}

void CEnrollDlg::ResultCallback(int code) {
  if (auto dialog = SignDialogs().Current()) dialog->OnResult(code);
}

}  // namespace enrol
