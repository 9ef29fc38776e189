#pragma once
// Choosing one key or one certificate: the two selection interfaces, whose hook slots each
// environment has (env.h; empty until the user interface installs its hooks), and the
// selectors that callers build to pick by device id, common name, serial number or
// certificate id.

#include <memory>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/device.h"

namespace mw::middleware {

class DeviceSelector {
 public:
  virtual ~DeviceSelector() = default;
  virtual Result<DevicePtr> Select(const std::vector<DevicePtr>& devices) = 0;
};

class CertSelector {
 public:
  virtual ~CertSelector() = default;
  virtual Result<CertPtr> Select(const std::vector<CertPtr>& certs) = 0;
};

// The hook slots of the installed environment; nullptr empties a slot.
void SetDeviceSelector(std::shared_ptr<DeviceSelector> hook);
void SetCertSelector(std::shared_ptr<CertSelector> hook);
std::shared_ptr<DeviceSelector> GetDeviceSelector();
std::shared_ptr<CertSelector> GetCertSelector();

// Each selector takes the first candidate in list order that matches byte for byte.
struct DeviceIdDeviceSelector : DeviceSelector {
  explicit DeviceIdDeviceSelector(std::string id) : DeviceId(std::move(id)) {}
  std::string DeviceId;
  Result<DevicePtr> Select(const std::vector<DevicePtr>& devices) override;
};

struct CnCertSelector : CertSelector {
  explicit CnCertSelector(std::string cn) : Cn(std::move(cn)) {}
  std::string Cn;
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override;
};

// The serial number in decimal ("-" in front when negative).
struct SnCertSelector : CertSelector {
  explicit SnCertSelector(std::string sn) : Sn(std::move(sn)) {}
  std::string Sn;
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override;
};

struct IdCertSelector : CertSelector {
  IdCertSelector(std::string id, CertIdPolicies policies)
      : CertId(std::move(id)), Policies(std::move(policies)) {}
  std::string CertId;
  CertIdPolicies Policies;
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override;
};

}  // namespace mw::middleware
