#include "mwservice/ws/handler/p11/selections.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "mwservice/common/serial_task.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/ws/handler/kit/device_binding.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::CertPtr;
using middleware::DevicePtr;

// A kept value and the device handle it was kept under.
template <class T>
struct Kept {
  T value;
  kit::DeviceBinding binding;
};
using KeptCert = Kept<CertPtr>;
using KeptDevice = Kept<DevicePtr>;

KeptCert KeepOf(const CertPtr& cert) { return {cert, kit::DeviceBinding::Of(cert->GetDevice())}; }
KeptDevice KeepOf(const DevicePtr& device) { return {device, kit::DeviceBinding::Of(device)}; }

struct State {
  std::mutex certMu;  // selectCertLock
  std::optional<KeptCert> sign;
  std::optional<KeptCert> crypt;
  std::optional<KeptCert> current;
  std::mutex deviceMu;  // selectDeviceLock
  std::optional<KeptDevice> device;
  // Last: it ends before the slots its repairs write.
  common::SerialTask repairs;
};
State& S() {
  static State s;
  return s;
}

// The validity test: the device answers for 32 random bytes on the kept handle. A device
// object that has gone since is not asked.
template <class T>
bool Valid(const Kept<T>& k) {
  if (k.binding.Stale()) return false;
  return static_cast<bool>(k.binding.device->Driver()->GenRandom(k.binding.hDev, 32));
}

std::string NameOf(const CertPtr& cert) { return cert->GetSubjectItem(0).value_or(""); }
std::string NameOf(const DevicePtr& device) { return device->Driver()->DeviceName; }

// One candidate is taken, several go to the chooser.
template <class T, class Hook>
Result<T> ChooseOne(const std::vector<T>& candidates, const char* none,
                    const std::shared_ptr<Hook>& hook) {
  if (candidates.empty()) return Fail(none);
  if (candidates.size() == 1) return candidates.front();
  if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
  return hook->Select(candidates);
}

constexpr char kNoCert[] = "没有找到证书";
constexpr char kNoDevice[] = "没有找到设备";

Result<CertPtr> ChooseCert(const RequestContext& ctx, std::vector<CertPtr> certs) {
  return ChooseOne(certs, kNoCert, kit::KeyEnv(ctx).certSelector.Get());
}

// The log lines of a selection function, or none without a tag.
struct Lines {
  const char* tag = nullptr;
  const char* reuse = nullptr;
  const char* choseAfterInvalid = nullptr;
  const char* choseAfterEmpty = nullptr;
};
constexpr char kInvalid[] = "err!=nil || !isOnline  == true";
constexpr Lines kSignLines{"assertSelectSignCert", "reuse selectSignCert ",
                           "middleware.SelectCert(middleware.CERT_SIGN) ",
                           "selectSignCert==null, and select cert "};
constexpr Lines kDeviceLines{"assertSelectDevice", "reuse selectDevice ",
                             "middleware.SelectDevice() ",
                             "selectDevice==null, and select device "};
constexpr Lines kSilent{};

// The slot's value while valid, else a new choice, kept at once: a failed one leaves the slot
// empty. The caller holds the slot's lock.
template <class T, class Choose>
Result<T> Select(std::optional<Kept<T>>& slot, const Lines& lines, Choose&& choose) {
  const bool wasKept = slot.has_value();
  if (wasKept && Valid(*slot)) {
    if (lines.tag) ws::LogInfo(lines.tag, lines.reuse, NameOf(slot->value));
    return slot->value;
  }
  if (wasKept && lines.tag) ws::LogInfo(lines.tag, kInvalid);
  slot.reset();
  Result<T> chosen = choose();
  if (!chosen) return chosen;
  slot = KeepOf(*chosen);
  if (lines.tag) {
    ws::LogInfo(lines.tag, wasKept ? lines.choseAfterInvalid : lines.choseAfterEmpty,
                NameOf(*chosen));
  }
  return chosen;
}

// A certificate slot under selectCertLock; setsCurrent: a valid or new value also becomes the
// current certificate (a failure leaves that as it was).
template <class Choose>
Result<CertPtr> SelectCertSlot(std::optional<KeptCert> State::*slot, bool setsCurrent,
                               const Lines& lines, Choose&& choose) {
  State& s = S();
  std::lock_guard lock(s.certMu);
  auto cert = Select(s.*slot, lines, choose);
  if (cert && setsCurrent) s.current = s.*slot;
  return cert;
}

std::vector<std::string_view> SplitNames(std::string_view text) {
  std::vector<std::string_view> names;
  for (size_t start = 0;;) {
    size_t semi = text.find(';', start);
    names.push_back(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) return names;
    start = semi + 1;
  }
}

const std::string& SerialOf(const CertPtr& cert) { return cert->Parsed().serialHex; }

// Puts a remembered certificate back into its empty slot when the listed one has its serial.
bool Restore(const CertPtr& listed, std::optional<KeptCert>& remembered,
             std::optional<KeptCert>& slot, const char* line) {
  if (!remembered || slot || SerialOf(listed) != SerialOf(remembered->value)) return false;
  slot = std::move(remembered);
  remembered.reset();
  ws::LogInfo("cleanCertCache", line, NameOf(slot->value));
  return true;
}

void PostRepair(middleware::EventType type, const middleware::EventData& data) {
  S().repairs.Post([type, data] { cleanCertCache(type, data); });
}

}  // namespace

Result<CertPtr> assertSelectCert(const RequestContext& ctx) {
  return SelectCertSlot(&State::current, false, kSilent, [&] {
    return ChooseCert(ctx, middleware::GetCerts(middleware::CertKindAll));
  });
}

Result<CertPtr> assertSelectSignCert(const RequestContext& ctx) {
  return SelectCertSlot(&State::sign, true, kSignLines, [&] {
    return ChooseCert(ctx, middleware::GetCerts(middleware::CertKindSign));
  });
}

Result<CertPtr> assertSelectCryptCert(const RequestContext& ctx) {
  return SelectCertSlot(&State::crypt, true, kSilent, [&] {
    return ChooseCert(ctx, middleware::GetCerts(middleware::CertKindCrypt));
  });
}

Result<CertPtr> assertSelectSignCertFilter(const RequestContext& ctx,
                                           const std::string& deviceNames) {
  return SelectCertSlot(&State::sign, true, kSilent, [&] {
    const auto names = SplitNames(deviceNames);
    auto certs = middleware::GetCerts(middleware::CertKindSign);
    std::erase_if(certs, [&](const CertPtr& cert) {
      auto device = cert->GetDevice();
      return device &&
             std::find(names.begin(), names.end(), device->Driver()->DeviceName) != names.end();
    });
    return ChooseCert(ctx, std::move(certs));
  });
}

Result<DevicePtr> assertSelectDevice(const RequestContext& ctx) {
  State& s = S();
  std::lock_guard lock(s.deviceMu);
  return Select(s.device, kDeviceLines, [&] { return ChooseDevice(ctx); });
}

Result<DevicePtr> ChooseDevice(const RequestContext& ctx) {
  return ChooseOne(middleware::GetDevices(), kNoDevice, kit::KeyEnv(ctx).deviceSelector.Get());
}

void KeepSignCert(const CertPtr& cert) {
  State& s = S();
  std::lock_guard lock(s.certMu);
  s.sign = KeepOf(cert);
  s.current = s.sign;
}

Result<middleware::DeviceInfo> KeepDevice(const DevicePtr& device) {
  State& s = S();
  std::lock_guard lock(s.deviceMu);
  s.device = KeepOf(device);
  return device->GetInfo();
}

void ClearKeptCerts() {
  State& s = S();
  std::lock_guard lock(s.certMu);
  s.sign.reset();
  s.crypt.reset();
  s.current.reset();
}

void cleanCertCache(middleware::EventType, const middleware::EventData&) {
  State& s = S();
  std::lock_guard lock(s.certMu);
  auto sign = std::exchange(s.sign, std::nullopt);
  auto crypt = std::exchange(s.crypt, std::nullopt);
  auto current = std::exchange(s.current, std::nullopt);
  if (!sign && !crypt && !current) return;  // nothing to give back: the keys are not asked
  // One listed certificate gives back at most one slot, in this order.
  for (const auto& cert : middleware::GetCerts(middleware::CertKindAll)) {
    if (Restore(cert, sign, s.sign, "reuse selectSignCert ")) continue;
    if (Restore(cert, crypt, s.crypt, "reuse selectCryptCert ")) continue;
    Restore(cert, current, s.current, "reuse selectCert ");
  }
}

void StartCleanCertCache() {
  S().repairs.Start();
  for (auto type : kKeyEvents) {
    middleware::RemoveEvent(type, PostRepair);
    middleware::OnEvent(type, std::nullopt, PostRepair);
  }
}

void StopCleanCertCache() {
  for (auto type : kKeyEvents) middleware::RemoveEvent(type, PostRepair);
  S().repairs.Stop();
}

void WaitCleanCertCache() { S().repairs.Wait(); }

KeptSelections KeptSelectionsForTesting() {
  State& s = S();
  KeptSelections out;
  {
    std::lock_guard lock(s.certMu);
    if (s.sign) out.sign = s.sign->value;
    if (s.crypt) out.crypt = s.crypt->value;
    if (s.current) out.current = s.current->value;
  }
  std::lock_guard lock(s.deviceMu);
  if (s.device) out.device = s.device->value;
  return out;
}

void ClearKeptSelectionsForTesting() {
  ClearKeptCerts();
  State& s = S();
  std::lock_guard lock(s.deviceMu);
  s.device.reset();
}

}  // namespace mw::ws::handler::p11
