#pragma once
// Makes GM (version 1) and GB (version 4) seals for tests, on the project's DER writer, with the
// variants a test needs: other string and time types, extensions without their flag, signature
// bits left unused. The service itself never writes these formats.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/der/der.h"

namespace mw::testing::sealmaker {

using Bytes = std::vector<uint8_t>;

struct Extension {
  std::string oid;
  std::optional<bool> critical;  // none: the BOOLEAN is left out
  Bytes value;
};

struct SealSpec {
  bool gb = false;
  std::string id = "ES";
  int64_t version = 1;  // GM 1, GB 4; any size, to make unreadable seals
  std::string vid = "TestVid";
  std::string esId = "1100000000001";
  int32_t type = 1;
  std::string name = "测试专用章";
  uint32_t nameType = mw::common::der::kUtf8String;
  int32_t certListType = 1;  // GB only
  std::vector<Bytes> certs;
  bool certDigests = false;  // GB: the list holds SEQUENCE { "SM3", digest } entries instead
  mw::common::der::Time create, start, end;
  // The type of the three times; 0: UTCTime for GM, GeneralizedTime for GB.
  uint32_t timeType = 0;
  std::string pictureType = "png";
  Bytes picture = {0x89, 'P', 'N', 'G'};
  int32_t width = 40;
  int32_t height = 40;
  std::optional<std::vector<Extension>> extensions;
  Bytes makerCert;
  std::string alg = "1.2.156.10197.1.501";
  uint8_t unusedBits = 0;
};

// The EsealInfo element.
Bytes SealInfo(const SealSpec& s);
// What the maker signs: GM SEQUENCE { EsealInfo, Cert, algorithm }, GB EsealInfo alone.
Bytes SignedPart(const SealSpec& s, const Bytes& info);
// The whole seal around a signature.
Bytes Assemble(const SealSpec& s, const Bytes& info, const Bytes& signature);

// Signs the signed part with `sign` and assembles the seal.
Bytes Make(const SealSpec& s, const std::function<Bytes(const Bytes&)>& sign);

}  // namespace mw::testing::sealmaker
