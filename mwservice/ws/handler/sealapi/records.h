#pragma once
// Reply records the seal method sets share: what a seal, a seal signature and their pictures
// are described as. Keys appear in the order declared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"

namespace mw::ws::handler::sealapi {

// A picture: the bytes in Base64, its type (empty when the source states none) and its size.
struct ImageInfo {
  std::string image;
  std::string type;
  int64_t width = 0;
  int64_t height = 0;
  MW_JSON(ImageInfo, MW_F(image), MW_F(type), MW_F(width), MW_F(height))
};

// The items of a certificate's name, each the first value of its attribute; an item the name
// lacks is left out.
struct CertDn {
  std::string cn;
  std::string g;
  std::string o;
  std::string ou;
  std::string c;
  std::string s;
  std::string l;
  std::string e;
  std::string alias;
  MW_JSON(CertDn, MW_FO("cn", cn), MW_FO("g", g), MW_FO("o", o), MW_FO("ou", ou), MW_FO("c", c),
          MW_FO("s", s), MW_FO("l", l), MW_FO("e", e), MW_FO("alias", alias))
};

// A certificate: its decimal serial, names, validity in local time, key kind ("sm2" or
// "rsa"), use ("crypt", "sign" or empty) and id under the certificate-id policies.
struct CertInfo {
  std::string sn;
  CertDn subject;
  CertDn issuer;
  std::string notBefore;
  std::string notAfter;
  std::string alg;
  std::string certType;
  std::string certId;
  MW_JSON(CertInfo, MW_F(sn), MW_F(subject), MW_F(issuer), MW_F(notBefore), MW_F(notAfter),
          MW_F(alg), MW_F(certType), MW_F(certId))
};

// A seal's picture as the seal states it.
struct PictureInfo {
  std::string type;
  std::string data;  // Base64
  int64_t width = 0;
  int64_t height = 0;
  MW_JSON(PictureInfo, MW_F(type), MW_F(data), MW_F(width), MW_F(height))
};

// A seal as a page is shown it. The four keys certSn to ca describe the key certificate that
// holds the seal; they are filled only for a seal found by serial in a context. Not the
// store's seal::SealInfo.
struct SealInfo {
  int64_t version = 0;
  std::string vid;
  std::string formatType;  // "GM", "GB", "TX"; empty for a plug-in's seal
  std::string sealSn;
  std::optional<CertInfo> issuerCert;
  std::optional<std::vector<CertInfo>> userCerts;
  std::string startTime;
  std::string endTime;
  std::string sealName;
  PictureInfo pictureInfo;
  std::string issuerTime;
  int64_t sealType = 0;
  std::string certSn;
  bool isCertLogined = false;
  std::string certId;
  std::string ca;
  std::string issuerCertB64;
  std::optional<std::vector<std::string>> userCertsB64;
  std::string signAlg;
  std::string signature;  // Base64
  MW_JSON(SealInfo, MW_F(version), MW_F(vid), MW_F(formatType), MW_F(sealSn), MW_F(issuerCert),
          MW_F(userCerts), MW_F(startTime), MW_F(endTime), MW_F(sealName), MW_F(pictureInfo),
          MW_F(issuerTime), MW_F(sealType), MW_F(certSn), MW_F(isCertLogined), MW_F(certId),
          MW_F(ca), MW_F(issuerCertB64), MW_F(userCertsB64), MW_F(signAlg), MW_F(signature))
};

// A time stamp: its time in local time and the authority's certificate.
struct TimeStampInfo {
  std::string time;
  CertInfo signCert;
  MW_JSON(TimeStampInfo, MW_F(time), MW_F(signCert))
};

// The picture a P7 seal signature carries.
struct SignPic {
  std::string pic;  // Base64
  MW_JSON(SignPic, MW_F(pic))
};

// A seal signature as a page is shown it.
struct SealSignatureInfo {
  int64_t version = 0;
  std::string formatType;  // "GM", "GB", "TX" or "P7"
  std::string signTime;
  CertInfo signCert;
  std::optional<TimeStampInfo> timeStamp;
  std::optional<SealInfo> seal;
  std::string dataHash;  // Base64
  std::string providerInfo;
  std::string signAlg;
  std::string signature;  // Base64
  std::string signCertB64;
  std::string sealB64;
  std::optional<SignPic> signPic;  // P7 only
  MW_JSON(SealSignatureInfo, MW_F(version), MW_F(formatType), MW_F(signTime), MW_F(signCert),
          MW_F(timeStamp), MW_F(seal), MW_F(dataHash), MW_F(providerInfo), MW_F(signAlg),
          MW_F(signature), MW_F(signCertB64), MW_F(sealB64), MW_F(signPic))
};

}  // namespace mw::ws::handler::sealapi
