#include "mwservice/ws/handler/p11/conventions.h"

#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::CertPtr;
using middleware::DevicePtr;

constexpr char kNoDevice[] = "没有找到设备";

Result<CertPtr> certBySnLower(const std::string& sn, const char* none) {
  for (const auto& cert : middleware::GetCerts(middleware::CertKindAll)) {
    if (CertSnLower(*cert) == sn) return cert;
  }
  return Fail(none);
}

}  // namespace

Error IndexError() { return WebError(ErrIndex); }

std::string CertSnUpper(const middleware::Certificate& cert) { return cert.Parsed().serialHex; }
std::string CertSnLower(const middleware::Certificate& cert) {
  return common::AsciiLower(cert.Parsed().serialHex);
}

Result<CertPtr> getCertBySn(const std::string& sn) { return certBySnLower(sn, "找不到证书"); }
Result<CertPtr> getCertBySnHex(const std::string& sn) {
  return certBySnLower(sn, "找不到对应的证书");
}

Result<DevicePtr> getDeviceBySN(const std::string& sn) {
  for (const auto& device : middleware::GetDevices()) {
    MW_TRY_ASSIGN(auto&& info, device->GetInfo());
    if (info.SerialNumber == sn) return device;
  }
  return Fail(kNoDevice);
}

Result<DevicePtr> getDeviceByIndex(int64_t index) {
  auto devices = middleware::GetDevices();
  if (index < 0 || index >= static_cast<int64_t>(devices.size())) return Fail(kNoDevice);
  return devices[static_cast<size_t>(index)];
}

Result<uint32_t> getSymAlg(std::string_view name) {
  const std::string upper = common::AsciiUpper(name);
  struct Alg {
    std::string_view name;
    uint32_t id;
  };
  static constexpr Alg kAlgs[] = {
      {"", SGD_SM4_ECB},        {"SM1", SGD_SM1_ECB}, {"SM1_ECB", SGD_SM1_ECB},
      {"SM1_CBC", SGD_SM1_CBC}, {"SM4", SGD_SM4_ECB}, {"SM4_ECB", SGD_SM4_ECB},
      {"SM4_CBC", SGD_SM4_CBC},
  };
  for (const auto& a : kAlgs) {
    if (a.name == upper) return a.id;
  }
  return Fail("不支持的算法：" + upper);
}

}  // namespace mw::ws::handler::p11
