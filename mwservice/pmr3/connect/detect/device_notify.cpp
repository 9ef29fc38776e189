#include "mwservice/pmr3/connect/detect/device_notify.h"

#include <array>
#include <cctype>
#include <utility>

#include "mwservice/pmr3/config/log.h"

namespace mw::pmr3::connect::detect {
namespace {

struct Model {
  int id;
  const char* text;
};
constexpr std::array<Model, 6> kModels{{
    {1, "VID_18D1&PID_D002"},
    {2, "VID_1F3A&PID_1001"},
    {3, "VID_0471&PID_0007"},
    {4, "VID_2B20&PID_0200"},
    {5, "VID_0416&PID_5031"},
    {6, "VID_0E8D&PID_201D"},
}};

}  // namespace

int MatchModel(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& m : kModels) {
    if (upper.find(m.text) != std::string::npos) return m.id;
  }
  return 0;
}

DeviceNotifyWrapper::DeviceNotifyWrapper(std::unique_ptr<platform::usb::DeviceArrivals> source)
    : source_(source ? std::move(source) : std::make_unique<platform::usb::UsbArrivals>()) {}

DeviceNotifyWrapper::~DeviceNotifyWrapper() { (void)UnRegister(); }

Status DeviceNotifyWrapper::Register() {
  std::lock_guard reg(registerMu_);
  if (started_) return {};
  {
    std::lock_guard l(mu_);
    stopped_ = false;
  }
  auto st = source_->Start([this](const std::string& name) { Arrived(name); });
  if (!st) {
    config::LogError("DeviceNotifyWrapper", Error::Text(st.error()));
    return Fail(kErrRegisterDevices);
  }
  started_ = true;
  return {};
}

Status DeviceNotifyWrapper::UnRegister() {
  std::lock_guard reg(registerMu_);
  if (started_) source_->Stop();
  started_ = false;
  {
    std::lock_guard l(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  return {};
}

int DeviceNotifyWrapper::WaitDevice() {
  std::unique_lock l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return signalled_ || stopped_; });
    if (stopped_) return 0;
    signalled_ = false;
    if (int id = id_.load(); id > 0) return id;
  }
}

void DeviceNotifyWrapper::Arrived(const std::string& name) {
  int id = MatchModel(name);
  config::LogDebug("DeviceNotifyWrapper", "usb device " + name + " model=" + std::to_string(id));
  if (id <= 0) return;
  id_.store(id);
  {
    std::lock_guard l(mu_);
    signalled_ = true;
  }
  cv_.notify_all();
}

}  // namespace mw::pmr3::connect::detect
