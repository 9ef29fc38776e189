#include "mwservice/middleware/device.h"

#include <algorithm>
#include <cstring>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/watchdog.h"

namespace mw::middleware {
namespace {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

DeviceVersion Version(const VERSION& v) { return {v.major, v.minor}; }

// The certificates of that kind of each container, in order.
std::vector<CertPtr> CertsOf(const std::vector<ContainerPtr>& containers, int kind) {
  std::vector<CertPtr> out;
  for (auto& c : containers) {
    auto certs = c->GetCerts(kind);
    out.insert(out.end(), certs.begin(), certs.end());
  }
  return out;
}

}  // namespace

std::string DeviceVersion::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor);
}

Error RemovedError() { return skf::SkfError(SAR_DEVICE_REMOVED).ToError(); }

DevicePtr Device::New(DriverPtr driver, skf::HDev hDev, std::string skfDevName,
                      const std::shared_ptr<Env>& env) {
  return std::make_shared<Device>(Token{}, std::move(driver), hDev, std::move(skfDevName),
                                  env ? env : CurrentEnv());
}

Device::Device(Token, DriverPtr driver, skf::HDev hDev, std::string skfDevName,
               const std::shared_ptr<Env>& env)
    : driver_(std::move(driver)), env_(env), hDev_(hDev), skfDevName_(std::move(skfDevName)) {}

std::string Device::GetDeviceId() const {
  // Sized once: every page call that lists keys forms it.
  std::string id;
  id.reserve(driver_->DeviceName.size() + 1 + skfDevName_.size());
  AppendDeviceId(id);
  return id;
}

void Device::AppendDeviceId(std::string& out) const {
  out += driver_->DeviceName;
  out.push_back('-');
  out += skfDevName_;
}

std::string Device::String() const {
  return "<Device " + driver_->DeviceName + "(hDev:" + std::to_string(HDev()) +
         ",skfDevName:" + skfDevName_ + ")>";
}

void Device::Reload() {
  std::lock_guard lock(mu_);
  reloadLocked(nullptr, std::chrono::steady_clock::now());
}

void Device::ReloadWithStatistics(DeviceReloadStatisticsInfo& stats) {
  auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard s(stats.mu);
    stats.StartTime = TimeStampText();
  }
  std::lock_guard lock(mu_);
  {
    std::lock_guard s(stats.mu);
    stats.RequireDeviceLock = true;
    stats.RequireDeviceLockCostTime = SecondsSince(start);
  }
  reloadLocked(&stats, start);
}

void Device::reloadLocked(DeviceReloadStatisticsInfo* stats, SteadyTime start) {
  auto step = std::chrono::steady_clock::now();
  closeAppsLocked();
  if (stats) {
    std::lock_guard s(stats->mu);
    stats->AppCloseCostTime = SecondsSince(step);
  }
  step = std::chrono::steady_clock::now();
  auto names = driver_->EnumApplication(HDev());
  if (!names) {
    logError("Reload", names.error());
    return;
  }
  if (stats) {
    std::lock_guard s(stats->mu);
    stats->EnumApplicationCostTime = SecondsSince(step);
  }
  if (names->empty()) {
    logInfo("Reload", "device(", GetDeviceId(), ") no application");
    return;
  }
  logInfo("Reload", "device(", GetDeviceId(), ") application=", *names);
  auto self = shared_from_this();
  for (const auto& name : *names) {
    size_t index = 0;
    if (stats) {
      std::lock_guard s(stats->mu);
      index = stats->AppInfo.size();
      stats->AppInfo.push_back({name, TimeStampText(), "", 0});
    }
    auto h = driver_->OpenApplication(HDev(), name);
    if (!h) {
      logError("Reload", h.error());
      continue;
    }
    auto app = App::New(self, *h, name);
    app->Reload();
    apps_.push_back(app);
    if (stats) {
      std::lock_guard s(stats->mu);
      stats->AppInfo[index].EndTime = TimeStampText();
      stats->AppInfo[index].CostTime = SecondsSince(start);
    }
  }
  if (stats) {
    std::lock_guard s(stats->mu);
    stats->EndTime = TimeStampText();
    stats->CostTime = SecondsSince(start);
  }
}

void Device::ReloadTimeOut(std::chrono::nanoseconds limit) {
  DeviceReloadStatisticsInfo stats;
  const std::string id = GetDeviceId();
  RunWatched(
      limit, [&] { ReloadWithStatistics(stats); },
      [&] {
        stats.Print();
        logInfo("Device ReloadTimeOut", id, " reload success");
      },
      [&] {
        stats.Print();
        logInfo("Device ReloadTimeOut", id, " timeout ", DurationText(limit));
        logInfo("Device ReloadTimeOut",
                "Device Reload timeout, may blocked by key driver, exit middleware!!!!");
      });
}

void Device::closeAppsLocked() {
  for (auto& app : apps_) app->Close();
  apps_.clear();
}

void Device::Close() {
  std::lock_guard lock(mu_);
  closeAppsLocked();
  // A device closed twice disconnects once.
  if (skf::HDev h = hDev_.exchange(0)) (void)driver_->DisConnectDev(h);
}

Result<AppPtr> Device::GetApp(const std::string& appName) {
  for (auto& app : GetApps()) {
    if (app->AppName() == appName) return app;
  }
  return Fail("找不到指定的应用");
}

std::vector<AppPtr> Device::GetApps() {
  std::lock_guard lock(mu_);
  if (apps_.empty()) reloadLocked(nullptr, std::chrono::steady_clock::now());
  return apps_;
}

std::vector<ContainerPtr> Device::GetContainers() {
  std::vector<ContainerPtr> out;
  for (auto& app : GetApps()) {
    auto cs = app->GetContainers();
    out.insert(out.end(), cs.begin(), cs.end());
  }
  return out;
}

std::vector<CertPtr> Device::GetCerts(int kind) { return CertsOf(GetContainers(), kind); }

AppPtr Device::AddApp(skf::HApp hApp, std::string appName) {
  auto app = App::New(shared_from_this(), hApp, std::move(appName));
  std::lock_guard lock(mu_);
  apps_.push_back(app);
  return app;
}

void Device::RemoveApp(const std::string& appName) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(apps_.begin(), apps_.end(),
                         [&](const AppPtr& a) { return a->AppName() == appName; });
  if (it == apps_.end()) return;
  (*it)->Close();
  apps_.erase(it);
}

Result<DeviceInfo> Device::GetInfo() {
  auto r = driver_->GetDevInfo(HDev());
  if (!r) {
    logError("GetInfo", r.error());
    return Fail(r.error());
  }
  const DEVINFO& d = *r;
  DeviceInfo info;
  info.Version = Version(d.Version);
  info.Manufacturer = FieldText(d.Manufacturer);
  info.Issuer = FieldText(d.Issuer);
  info.Label = FieldText(d.Label);
  info.SerialNumber = FieldText(d.SerialNumber);
  info.HWVersion = Version(d.HWVersion);
  info.FirmwareVersion = Version(d.FirmwareVersion);
  info.AlgSymCap = d.AlgSymCap;
  info.AlgAsymCap = d.AlgAsymCap;
  info.AlgHashCap = d.AlgHashCap;
  info.DevAuthAlgId = d.DevAuthAlgId;
  info.TotalSpace = d.TotalSpace;
  info.FreeSpace = d.FreeSpace;
  info.MaxECCBufferSize = d.MaxECCBufferSize;
  info.MaxBufferSize = d.MaxBufferSize;
  if (driver_->DriverName == "Zavro-Mobile-Key") {
    size_t n = sizeof d.Reserved;
    while (n > 0 && d.Reserved[n - 1] == 0) --n;
    info.Reserved.assign(reinterpret_cast<const char*>(d.Reserved), n);
  }
  return info;
}

Result<bool> Device::IsOnline() {
  auto state = driver_->GetDevState(skfDevName_);
  if (!state) {
    logError("IsOnline", state.error());
    return Fail(state.error());
  }
  return *state == 1;
}

// --- App --------------------------------------------------------------------------------

AppPtr App::New(const DevicePtr& device, skf::HApp hApp, std::string appName) {
  return std::make_shared<App>(Token{}, device, hApp, std::move(appName));
}

App::App(Token, const DevicePtr& device, skf::HApp hApp, std::string appName)
    : device_(device), driver_(device->Driver()), hApp_(hApp), appName_(std::move(appName)) {}

std::string App::String() const {
  return "<App " + appName_ + "(hApp:" + std::to_string(HApp()) + ")>";
}

void App::Reload() {
  std::lock_guard lock(mu_);
  reloadLocked();
}

void App::reloadLocked() {
  if (!containers_.empty()) return;
  auto device = device_.lock();
  if (!device) return;
  auto names = driver_->EnumContainer(HApp());
  if (!names) {
    logError("Reload", names.error());
    names = std::vector<std::string>{};
  }
  logInfo("App Reload", "EnumContainer(app=", appName_, ") containers=", *names);
  auto self = shared_from_this();
  for (const auto& name : *names) {
    auto h = driver_->OpenContainer(HApp(), name);
    if (!h) {
      logError("Reload", h.error());
      continue;
    }
    auto c = Container::New(device, self, *h, name);
    containers_.push_back(c);
    c->Reload();
  }
}

void App::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void App::closeLocked() {
  for (auto& c : containers_) c->Close();
  containers_.clear();
  if (skf::HApp h = hApp_.exchange(0)) (void)driver_->CloseApplication(h);
}

std::vector<ContainerPtr> App::GetContainers() {
  std::lock_guard lock(mu_);
  if (containers_.empty()) reloadLocked();
  return containers_;
}

Result<ContainerPtr> App::GetContainer(const std::string& containerName) {
  for (auto& c : GetContainers()) {
    if (c->ContainerName() == containerName) return c;
  }
  return Fail("找不到指定的容器");
}

std::vector<CertPtr> App::GetCerts(int kind) { return CertsOf(GetContainers(), kind); }

bool App::CheckLogined() {
  if (!IsLogined()) return false;
  auto certs = GetCerts(CertKindSign);
  return certs.empty() || certs.front()->CheckLogined();
}

ContainerPtr App::AddContainer(skf::HContainer h, std::string containerName) {
  auto device = device_.lock();
  if (!device) return nullptr;
  auto c = Container::New(device, shared_from_this(), h, std::move(containerName));
  std::lock_guard lock(mu_);
  containers_.push_back(c);
  return c;
}

void App::RemoveContainer(const std::string& containerName) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(containers_.begin(), containers_.end(), [&](const ContainerPtr& c) {
    return c->ContainerName() == containerName;
  });
  if (it == containers_.end()) return;
  (*it)->Close();
  containers_.erase(it);
}

// --- Container --------------------------------------------------------------------------

ContainerPtr Container::New(const DevicePtr& device, const AppPtr& app, skf::HContainer h,
                            std::string containerName) {
  return std::make_shared<Container>(Token{}, device, app, h, std::move(containerName));
}

Container::Container(Token, const DevicePtr& device, const AppPtr& app, skf::HContainer h,
                     std::string containerName)
    : device_(device),
      app_(app),
      driver_(device->Driver()),
      appName_(app->AppName()),
      hContainer_(h),
      containerName_(std::move(containerName)) {}

std::string Container::ContainerName() const {
  std::lock_guard lock(mu_);
  return containerName_;
}

std::string Container::String() const {
  return "<Container " + ContainerName() + "(hContainer:" + std::to_string(HContainer()) + ")>";
}

void Container::Reload() {
  std::lock_guard lock(mu_);
  reloadLocked();
}

void Container::readCert(bool sign, bool asSign, bool checked, const Bytes* differFrom,
                         Bytes* exported, const std::string& path) {
  const std::string kind = asSign ? "signCert" : "cryptCert";
  auto der = driver_->ExportCertificate(HContainer(), sign);
  if (!der) {
    logInfo("Container", asSign ? "no sign cert in container(" : "no crypt cert in container(",
            path, ")");
    return;
  }
  if (exported) *exported = *der;
  bool same = differFrom && !differFrom->empty() && *differFrom == *der;
  auto cert = Cert::newCert(device_.lock(), app_.lock(), shared_from_this(), *der, asSign);
  if (!cert) {
    logError("Container", Error::Text("exprot " + kind + " success, but parse error: " +
                                      cert.error().message + ", container=" + path));
    return;
  }
  const auto& c = **cert;
  const std::string sn = c.Parsed().serialDecimal;
  const std::string cn = c.GetSubjectItem(0).value_or("");
  bool keep = !checked ? true : asSign ? c.IsSignCert() : c.IsCryptCert() && !same;
  if (keep) {
    certs_.push_back(*cert);
    logInfo("Container", "exprot ", kind, " in container(", path, ") OK, sn=", sn, ", cn=", cn);
  } else if (asSign) {
    logInfo("Container",
            "[WARNNING] ignore cert, export signCert success but the cert keyUsage is not marked "
            "as signCert,container=",
            path, ", sn=", sn, ", cn=", cn);
  } else {
    logInfo("Container",
            "[WARNNING]ignore cert, export cryptCert success but the cert keyUsage is not marked "
            "as cryptCert or is same to signCert, container=",
            path, ", sn=", sn, ", cn=", cn);
  }
}

void Container::reloadLocked() {
  certs_.clear();
  const std::string path = "/" + appName_ + "/" + containerName_;
  if (driver_->DriverName == "SHCAKey" && (containerName_ == "RSA1" || containerName_ == "RSA2")) {
    // These keys keep one certificate per container, in the slot opposite to its role.
    bool rsa1 = containerName_ == "RSA1";
    readCert(!rsa1, rsa1, false, nullptr, nullptr, path);
    return;
  }
  Bytes signDer;
  readCert(true, true, true, nullptr, &signDer, path);
  readCert(false, false, true, &signDer, nullptr, path);
}

void Container::Close() {
  std::lock_guard lock(mu_);
  if (skf::HContainer h = hContainer_.exchange(0)) (void)driver_->CloseContainer(h);
  certs_.clear();
  containerName_.clear();
}

std::vector<CertPtr> Container::GetCerts(int kind) {
  std::lock_guard lock(mu_);
  if (certs_.empty()) reloadLocked();
  std::vector<CertPtr> out;
  for (const auto& c : certs_) {
    bool match = kind == CertKindAll    ? true
                 : kind == CertKindSign ? c->IsSignCert()
                                        : c->IsCryptCert();
    if (match) out.push_back(c);
  }
  return out;
}

// --- Cert -------------------------------------------------------------------------------

Result<CertPtr> Cert::newCert(const DevicePtr& device, const AppPtr& app,
                              const ContainerPtr& container, Bytes der, bool isSign) {
  auto parsed = ParseCertificate(der);
  if (!parsed) {
    logError("ParseCertificate", parsed.error());
    return Fail(parsed.error());
  }
  return std::make_shared<Cert>(Token{}, std::move(*parsed), device, app, container, std::move(der),
                                isSign);
}

Cert::Cert(Token, Certificate parsed, const DevicePtr& device, const AppPtr& app,
           const ContainerPtr& container, Bytes der, bool isSign)
    : Certificate(std::move(parsed)),
      IsSign(isSign),
      der_(std::move(der)),
      container_(container),
      app_(app),
      device_(device) {}

bool Cert::IsLogined() const {
  auto app = GetApp();
  return app && app->IsLogined();
}

std::string Cert::String() const {
  return std::string(IsSign ? "<Cert sign：" : "<Cert crypt：") + GetSubjectItem(0).value_or("") +
         ">";
}

}  // namespace mw::middleware
