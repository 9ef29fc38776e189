#pragma once
// What every method of the p11 set shares besides the method kit (kit/conventions.h, whose
// DecodeParam, Answer, Reply, ErrorReply and OkReply the p11 methods use as the others do):
// the two written forms of a certificate serial, the lookups of certificates and devices by
// serial number and of a device by its place in the list, and the names of the symmetric
// algorithms of key agreement.
//
// Helpers the p11 methods use that live elsewhere, for every set:
//   - getGBKData / toGBKData, the GBK form of texts signed or stored in a key: common/data.h;
//   - openOutputFile, a file a method writes: kit/output_files.h;
//   - the kept certificates and device: p11/selections.h; after a change of a key's
//     certificates a method calls ResetSelectCert of p11/reset_select.h.
//
// The lookups here never read or write the kept selections. Their names shadow the kit's
// decimal getCertBySn inside this namespace on purpose: a p11 serial is hexadecimal.
#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"

namespace mw::ws::handler::p11 {

// 0xE0100003 "索引错误": an index outside a certificate list.
Error IndexError();

// The certificate serial in hexadecimal without leading zeros ("-" in front when negative):
// lower case for lookups (certSN, certsn) and the certificate lists, upper case only where a
// method reports it so (GetCertSN, KLListDeviceAndCert).
std::string CertSnLower(const middleware::Certificate& cert);
std::string CertSnUpper(const middleware::Certificate& cert);

// The first certificate of any kind, in list order, whose lower-case serial is exactly sn
// (compared case-sensitively: an upper-case serial with a letter is not found). None:
// "找不到证书" for getCertBySn, "找不到对应的证书" for getCertBySnHex.
Result<middleware::CertPtr> getCertBySn(const std::string& sn);
Result<middleware::CertPtr> getCertBySnHex(const std::string& sn);

// The first device in list order whose SerialNumber is exactly sn. A device whose
// information cannot be read ends the walk with that error, even when a later one would
// match. None: "没有找到设备".
Result<middleware::DevicePtr> getDeviceBySN(const std::string& sn);

// The device at that place of the list; outside it (also with no device): "没有找到设备".
Result<middleware::DevicePtr> getDeviceByIndex(int64_t index);

// The SKF identifier of a symmetric algorithm named in any letter case: empty, "SM4" and
// "SM4_ECB" SM4 ECB (0x401), "SM4_CBC" 0x402, "SM1" and "SM1_ECB" SM1 ECB (0x101), "SM1_CBC"
// 0x102; any other name "不支持的算法：" and the name in capitals.
Result<uint32_t> getSymAlg(std::string_view name);

}  // namespace mw::ws::handler::p11
