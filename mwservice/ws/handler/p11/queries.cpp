#include "mwservice/ws/handler/p11/queries.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/wall_clock.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::CertPtr;
using middleware::DevicePtr;

constexpr char kNoDevice[] = "没有找到设备";

std::string CommonName(const middleware::Certificate& cert) {
  return cert.GetSubjectItem(0).value_or("");
}

std::string CountReply(const RequestContext& ctx, size_t n) {
  countResponse r;
  r.count = static_cast<int64_t>(n);
  return kit::Reply(ctx, r);
}

// {"ret":0} once the selection succeeded; what it chose is kept.
template <class T>
std::string SelectedReply(const RequestContext& ctx, const Result<T>& selected) {
  return selected ? kit::OkReply() : kit::ErrorReply(ctx, selected.error());
}

// The three lists of the certificates of that kind, item for item in list order.
template <class Lists>
std::string CertLists(const RequestContext& ctx, int kind) {
  Lists r;
  const auto certs = middleware::GetCerts(kind);
  for (size_t i = 0; i < certs.size(); ++i) {
    const char* sep = i ? ";" : "";
    r.certsnlist += sep + CertSnLower(*certs[i]);
    r.certlist += sep + certs[i]->GetCertB64();
    r.certcnlist += sep + CommonName(*certs[i]);
  }
  return kit::Reply(ctx, r);
}

Result<DevicePtr> DeviceOf(const Result<CertPtr>& cert) {
  if (!cert) return Fail(cert.error());
  auto device = (*cert)->GetDevice();
  if (!device) return Fail(kNoDevice);
  return device;
}

// The first rule of GetDeviceSN that applies; only the last touches the kept device.
Result<DevicePtr> DeviceNamedBy(const RequestContext& ctx, const getDeviceSNRequest& req) {
  if (req.index) return getDeviceByIndex(*req.index);
  if (!req.certsn.empty()) return DeviceOf(getCertBySn(req.certsn));
  if (!req.certb64.empty()) {
    MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.certb64));
    return DeviceOf(getCertBySn(CertSnLower(cert)));
  }
  return assertSelectDevice(ctx);
}

Result<CertPtr> SignCertAt(int64_t index) {
  auto certs = middleware::GetCerts(middleware::CertKindSign);
  if (index < 0 || index >= static_cast<int64_t>(certs.size())) return Fail(IndexError());
  return certs[static_cast<size_t>(index)];
}

// GetSignCertNotAfter and GetSignCertNotBefore: the kept sign certificate for an empty
// parameter, else the one at index, which leaves the kept ones alone.
template <class Reply>
std::string SignCertTime(RequestContext& ctx, int64_t crypto::X509Certificate::*limit,
                         std::string Reply::*field) {
  return kit::Answer(ctx, [&]() -> Result<Reply> {
    Result<CertPtr> cert;
    if (ctx.param.empty()) {
      cert = assertSelectSignCert(ctx);
    } else {
      indexRequest req;
      MW_TRY(kit::DecodeParam(ctx, req));
      cert = SignCertAt(req.index);
    }
    if (!cert) return Fail(cert.error());
    Reply r;
    r.*field = kit::LocalTimeText((*cert)->Parsed().*limit);
    return r;
  });
}

std::string UtcZoneText(int64_t unixSeconds) {
  return kit::UtcTimeText(unixSeconds) + " +0000 UTC";
}

certInfo getCertInfo(const middleware::Cert& cert) {
  certInfo c;
  c.certB64 = cert.GetCertB64();
  c.certSN = CertSnUpper(cert);
  c.certCN = CommonName(cert);
  c.certG = cert.GetSubjectItem(7).value_or("");
  c.certNotBefore = UtcZoneText(cert.Parsed().notBefore);
  c.certNotAfter = UtcZoneText(cert.Parsed().notAfter);
  return c;
}

// The count (0 or 1) and the description of the first of a device's certificates.
void DescribeFirst(const std::vector<CertPtr>& certs, int64_t& count,
                   std::optional<certInfo>& info) {
  count = certs.empty() ? 0 : 1;
  if (!certs.empty()) info = getCertInfo(*certs.front());
}

}  // namespace

std::string ReloadDevice(RequestContext&) {
  middleware::ReloadDevices(false);
  ResetSelectCert();
  return kit::OkReply();
}

std::string GetDeviceCount(RequestContext& ctx) {
  return CountReply(ctx, middleware::GetDeviceCount());
}

std::string SelectDevice(RequestContext& ctx) {
  return SelectedReply(ctx, assertSelectDevice(ctx));
}

std::string GetSignCertCount(RequestContext& ctx) {
  return CountReply(ctx, middleware::GetCerts(middleware::CertKindSign).size());
}

std::string GetCertCount(RequestContext& ctx) {
  return CountReply(ctx, middleware::GetCerts(middleware::CertKindAll).size());
}

std::string SelectSignCert(RequestContext& ctx) {
  return SelectedReply(ctx, assertSelectSignCert(ctx));
}

std::string SelectCryptCert(RequestContext& ctx) {
  return SelectedReply(ctx, assertSelectCryptCert(ctx));
}

std::string GetCertList(RequestContext& ctx) {
  return CertLists<getCertListResponse>(ctx, middleware::CertKindSign);
}

std::string GetEncryptCertList(RequestContext& ctx) {
  return CertLists<getEncryptCertListResponse>(ctx, middleware::CertKindCrypt);
}

std::string GetCertB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getCertB64Response> {
    MW_TRY_ASSIGN(auto&& cert, assertSelectCert(ctx));
    getCertB64Response r;
    r.cert = cert->GetCertB64();
    return r;
  });
}

std::string GetCertSN(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<snResponse> {
    MW_TRY_ASSIGN(auto&& cert, assertSelectCert(ctx));
    snResponse r;
    r.sn = CertSnUpper(*cert);
    return r;
  });
}

std::string KLListDeviceAndCert(RequestContext& ctx) {
  kLListDeviceAndCertResponse r;
  const auto devices = middleware::GetDevices();
  if (!devices.empty()) r.deviceList.emplace();
  for (size_t i = 0; i < devices.size(); ++i) {
    const auto& device = devices[i];
    deviceInfo d;
    d.index = static_cast<int64_t>(i);
    // A device that does not tell its serial is listed all the same.
    if (auto info = device->GetInfo()) d.deviceSN = info->SerialNumber;
    d.deviceName = device->Driver()->DeviceName;
    DescribeFirst(device->GetCerts(middleware::CertKindCrypt), d.encryptCertCount,
                  d.encryptCertInfo);
    DescribeFirst(device->GetCerts(middleware::CertKindSign), d.signCertCount, d.signCertInfo);
    r.deviceList->push_back(std::move(d));
  }
  r.deviceCount = static_cast<int64_t>(devices.size());
  return kit::Reply(ctx, r);
}

std::string GetDevice(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getDeviceResponse> {
    indexRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    const auto devices = middleware::GetDevices();
    if (devices.empty()) return Fail(kNoDevice);
    if (req.index < 0 || req.index >= static_cast<int64_t>(devices.size())) {
      return Fail("设备索引错误");
    }
    const auto& device = devices[static_cast<size_t>(req.index)];
    MW_TRY_ASSIGN(auto&& info, KeepDevice(device));
    getDeviceResponse r;
    r.sn = info.SerialNumber;
    r.name = device->Driver()->DeviceName;
    return r;
  });
}

std::string GetDeviceSN(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<snResponse> {
    getDeviceSNRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& device, DeviceNamedBy(ctx, req));
    MW_TRY_ASSIGN(auto&& info, device->GetInfo());
    snResponse r;
    r.sn = info.SerialNumber;
    return r;
  });
}

std::string SelectSignCertFilterDevice(RequestContext& ctx) {
  selectSignCertFilterDeviceRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  return SelectedReply(ctx, assertSelectSignCertFilter(ctx, req.deviceNames));
}

std::string GetSignCert(RequestContext& ctx) {
  indexRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto cert = SignCertAt(req.index);
  if (!cert) return kit::ErrorReply(ctx, cert.error());
  KeepSignCert(*cert);
  return kit::OkReply();
}

std::string GetSignCertNotAfter(RequestContext& ctx) {
  return SignCertTime(ctx, &crypto::X509Certificate::notAfter,
                      &getSignCertNotAfterResponse::certnotafter);
}

std::string GetSignCertNotBefore(RequestContext& ctx) {
  return SignCertTime(ctx, &crypto::X509Certificate::notBefore,
                      &getSignCertNotBeforeResponse::certnotbefore);
}

}  // namespace mw::ws::handler::p11
