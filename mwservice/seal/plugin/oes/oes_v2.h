#pragma once
// Version-2 OES plug-ins: no sessions, every call goes straight to the plug-in. No lock.

#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/seal/plugin/oes/oes_v4.h"
#include "mwservice/seal/plugin/oes/two_call.h"

namespace mw::seal::plugin::oes {

struct SealImageInfo {
  Bytes Image;
  int32_t SealWidth = 0;
  int32_t SealHeight = 0;
};

struct SealInfoV2 {
  std::string SealId, Version, VenderId, SealType, SealName, CertInfo, ValidStart, ValidEnd,
      SignedDate;
  Bytes SignerName;
  std::string SignMethod;
};

class OESSealPlugin {
 public:
  std::string Path;
  std::string Name;
  int32_t Id = 0;
  bool VerifyDefault = false;
  bool Debug = false;

  Result<ProviderInfo> GetProviderInfo() const;
  Result<std::vector<ListItem>> GetSealList() const;
  Result<Bytes> GetSeal(std::string_view sealId) const;
  Result<SealImageInfo> GetSealImage(const Bytes& seal, int32_t renderFlag) const;
  Result<SealInfoV2> GetSealInfo(const Bytes& seal) const;
  Result<std::string> GetSignDateTime() const;
  Result<std::string> GetSignMethod() const;
  Result<Bytes> Sign(std::string_view sealId, std::string_view docProperty, const Bytes& digest,
                     std::string_view signMethod, std::string_view signDateTime) const;
  Status Verify(const Bytes& seal, std::string_view docProperty, const Bytes& digest,
                std::string_view signMethod, std::string_view signDateTime, const Bytes& signature,
                bool online) const;
  Result<std::string> GetErrMessage(int32_t code) const;
  Error GetError(int32_t code) const;
};

Result<OESSealPlugin> NewOES(const std::string& name, const std::string& path, bool verifyDefault,
                             bool debug);

}  // namespace mw::seal::plugin::oes
