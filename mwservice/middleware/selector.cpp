#include "mwservice/middleware/selector.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/env.h"

namespace mw::middleware {
namespace {

template <class Pred>
Result<CertPtr> FirstCert(const std::vector<CertPtr>& certs, Pred pred) {
  for (const auto& c : certs) {
    if (c && pred(*c)) return c;
  }
  return Fail("指定的证书不存在");
}

}  // namespace

void SetDeviceSelector(std::shared_ptr<DeviceSelector> hook) {
  CurrentEnv()->deviceSelector.Set(std::move(hook));
}

void SetCertSelector(std::shared_ptr<CertSelector> hook) {
  CurrentEnv()->certSelector.Set(std::move(hook));
}

std::shared_ptr<DeviceSelector> GetDeviceSelector() { return CurrentEnv()->deviceSelector.Get(); }

std::shared_ptr<CertSelector> GetCertSelector() { return CurrentEnv()->certSelector.Get(); }

Result<DevicePtr> DeviceIdDeviceSelector::Select(const std::vector<DevicePtr>& devices) {
  for (const auto& d : devices) {
    if (d && d->GetDeviceId() == DeviceId) return d;
  }
  return Fail("指定的设备不存在");
}

Result<CertPtr> CnCertSelector::Select(const std::vector<CertPtr>& certs) {
  return FirstCert(certs, [&](const Cert& c) { return c.GetSubjectItem(0).value_or("") == Cn; });
}

Result<CertPtr> SnCertSelector::Select(const std::vector<CertPtr>& certs) {
  return FirstCert(certs, [&](const Cert& c) { return c.Parsed().serialDecimal == Sn; });
}

Result<CertPtr> IdCertSelector::Select(const std::vector<CertPtr>& certs) {
  return FirstCert(certs, [&](const Cert& c) {
    auto id = c.GetCertIdMultiCA(Policies);
    return id && *id == CertId;
  });
}

}  // namespace mw::middleware
