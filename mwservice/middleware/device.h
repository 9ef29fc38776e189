#pragma once
// The key object tree: Device (one connected key of one loaded driver) → App (one SKF
// application) → Container (one key container) → Cert (its certificates, cert.h).
//
// Ownership runs downwards: the device list holds devices, a device its applications, an
// application its containers, a container its certificates. Back references are weak, so
// an object that a caller kept after its key was removed answers errors and never crashes.
// Every SKF handle of the tree is owned here and is 0 after Close; handles and the login
// flag are atomic because many requests read them at once.
//
// Locks, in the only order in which they may be held: LoadLock (device_list.h), a
// Device's, an App's, a Container's. Each list is changed only under its owner's lock. No
// hook is called and no event is fired while one of these locks is held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/skf/skf_driver.h"
#include "mwservice/middleware/statistics.h"

namespace mw::middleware {

struct Env;
class App;
class Container;
class Cert;
using AppPtr = std::shared_ptr<App>;
using ContainerPtr = std::shared_ptr<Container>;
using CertPtr = std::shared_ptr<Cert>;
using DriverPtr = std::shared_ptr<skf::SKFDriver>;

// Certificate kinds of the lookups: 1 signing, 3 all, any other value encryption.
enum CertKind : int { CertKindSign = 1, CertKindCrypt = 2, CertKindAll = 3 };

struct DeviceVersion {
  int Major = 0;
  int Minor = 0;
  std::string String() const;
};

struct DeviceInfo {
  DeviceVersion Version;
  std::string Manufacturer;
  std::string Issuer;
  std::string Label;
  std::string SerialNumber;
  DeviceVersion HWVersion;
  DeviceVersion FirmwareVersion;
  uint32_t AlgSymCap = 0;
  uint32_t AlgAsymCap = 0;
  uint32_t AlgHashCap = 0;
  uint32_t DevAuthAlgId = 0;
  uint32_t TotalSpace = 0;
  uint32_t FreeSpace = 0;
  uint32_t MaxECCBufferSize = 0;
  uint32_t MaxBufferSize = 0;
  std::string Reserved;  // only for the driver "Zavro-Mobile-Key"
};

// The error of an operation on an object whose key has gone from the tree.
Error RemovedError();

class Device : public std::enable_shared_from_this<Device> {
  struct Token {};

 public:
  // A connected key with no applications yet; its maker runs Reload. It belongs to env, or
  // without one to the installed environment (env.h).
  static DevicePtr New(DriverPtr driver, skf::HDev hDev, std::string skfDevName,
                       const std::shared_ptr<Env>& env = nullptr);
  Device(Token, DriverPtr driver, skf::HDev hDev, std::string skfDevName,
         const std::shared_ptr<Env>& env);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DriverPtr& Driver() const { return driver_; }
  // The environment the key was connected in; none once that has gone.
  std::shared_ptr<Env> GetEnv() const { return env_.lock(); }
  skf::HDev HDev() const { return hDev_.load(); }
  const std::string& SkfDevName() const { return skfDevName_; }
  // The driver's DeviceName, "-", the SKF device name.
  std::string GetDeviceId() const;
  // The same id, appended to out.
  void AppendDeviceId(std::string& out) const;

  // Closes the applications and enumerates them again.
  void Reload();
  void ReloadWithStatistics(DeviceReloadStatisticsInfo& stats);
  // ReloadWithStatistics under a watchdog: past `limit` the process ends with exit code 1.
  void ReloadTimeOut(std::chrono::nanoseconds limit);
  // Closes every application and disconnects; the handle is 0 afterwards.
  void Close();
  bool Closed() const { return HDev() == 0; }

  // Lookups load an empty level first.
  Result<AppPtr> GetApp(const std::string& appName);
  std::vector<AppPtr> GetApps();
  std::vector<ContainerPtr> GetContainers();
  std::vector<CertPtr> GetCerts(int kind);

  // List changes of the operations that create and delete applications: under the device
  // lock. AddApp appends a new application object for an opened handle; RemoveApp closes
  // and drops the first application of that name.
  AppPtr AddApp(skf::HApp hApp, std::string appName);
  void RemoveApp(const std::string& appName);

  Result<DeviceInfo> GetInfo();
  // True when the driver reports the key present (state 1); an error comes with false.
  Result<bool> IsOnline();

  std::string String() const;

 private:
  void reloadLocked(DeviceReloadStatisticsInfo* stats, SteadyTime start);
  void closeAppsLocked();

  const DriverPtr driver_;
  const std::weak_ptr<Env> env_;
  std::atomic<skf::HDev> hDev_;
  const std::string skfDevName_;
  std::mutex mu_;
  std::vector<AppPtr> apps_;  // guarded by mu_
};

class App : public std::enable_shared_from_this<App> {
  struct Token {};

 public:
  static AppPtr New(const DevicePtr& device, skf::HApp hApp, std::string appName);
  App(Token, const DevicePtr& device, skf::HApp hApp, std::string appName);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // None once the device has gone.
  DevicePtr GetDevice() const { return device_.lock(); }
  skf::HApp HApp() const { return hApp_.load(); }
  const std::string& AppName() const { return appName_; }
  bool IsLogined() const { return logined_.load(); }
  void SetLogined(bool on) { logined_.store(on); }
  // The login flag, or what the first signing certificate's CheckLogined finds on the key
  // when the application holds one.
  bool CheckLogined();

  // Loads the containers when none are loaded.
  void Reload();
  // Closes the containers and the application; AppName and IsLogined stay.
  void Close();

  Result<ContainerPtr> GetContainer(const std::string& containerName);
  std::vector<ContainerPtr> GetContainers();
  std::vector<CertPtr> GetCerts(int kind);

  // List changes of the operations that create and delete containers: under the application
  // lock, as Device::AddApp and RemoveApp. AddContainer gives none once the device has gone;
  // the caller then closes the handle.
  ContainerPtr AddContainer(skf::HContainer h, std::string containerName);
  void RemoveContainer(const std::string& containerName);

  std::string String() const;

 private:
  void reloadLocked();
  void closeLocked();

  const std::weak_ptr<Device> device_;
  const DriverPtr driver_;
  std::atomic<skf::HApp> hApp_;
  const std::string appName_;
  std::atomic<bool> logined_{false};
  std::mutex mu_;
  std::vector<ContainerPtr> containers_;  // guarded by mu_
};

class Container : public std::enable_shared_from_this<Container> {
  struct Token {};

 public:
  static ContainerPtr New(const DevicePtr& device, const AppPtr& app, skf::HContainer h,
                          std::string containerName);
  Container(Token, const DevicePtr& device, const AppPtr& app, skf::HContainer h,
            std::string containerName);
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  DevicePtr GetDevice() const { return device_.lock(); }
  AppPtr GetApp() const { return app_.lock(); }
  skf::HContainer HContainer() const { return hContainer_.load(); }
  // Empty after Close.
  std::string ContainerName() const;

  // Reads the certificates again (also after a certificate import).
  void Reload();
  void Close();
  // Loads the certificates when none are loaded, then filters them by kind.
  std::vector<CertPtr> GetCerts(int kind);

  // Signing with the container's own key, before any certificate exists (container_sign.cpp).
  Result<Bytes> Sign(ByteView data, int signAlg);
  Result<Bytes> SignHash(ByteView digest, int signAlg);
  // The DigestInfo of RFC 8017 for algorithm 2 (SHA-1) or 3 (SHA-256); the digest's length
  // is not checked here.
  static Result<Bytes> appendHashOidBeforeHashData(int signAlg, ByteView digest);

  std::string String() const;

 private:
  Result<Bytes> signWith(ByteView in, int signAlg, bool hashed);
  void reloadLocked();
  // Exports one certificate (sign: the slot asked for) and keeps it in the role asSign;
  // checked applies the key-usage test and, for encryption, the difference from differFrom.
  void readCert(bool sign, bool asSign, bool checked, const Bytes* differFrom, Bytes* exported,
                const std::string& path);

  const std::weak_ptr<Device> device_;
  const std::weak_ptr<App> app_;
  const DriverPtr driver_;
  const std::string appName_;
  std::atomic<skf::HContainer> hContainer_;
  mutable std::mutex mu_;
  std::string containerName_;   // guarded by mu_
  std::vector<CertPtr> certs_;  // guarded by mu_
};

}  // namespace mw::middleware
