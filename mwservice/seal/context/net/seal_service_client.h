#pragma once
// The client of a seal server: it lists the seals bound to a certificate, hands out a
// seal, tells the server's time and a seal's status, verifies seals and certificates, and
// reads the server's configuration. Every operation is one HTTP exchange (one per server
// tried when the address names a server pool).

#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/provider/provider.h"

namespace mw::seal::context::net {

struct ParamItem {
  std::string Name;
  std::string Value;
};

struct SealItemInfo {
  std::string sealSN;
  int32_t sealStatus = 0;
  std::string sealName;
  std::string sealPicId;
  std::string sealUnitCode;
  int32_t sealDataType = 0;
  MW_JSON(SealItemInfo, MW_F(sealSN), MW_F(sealStatus), MW_F(sealName), MW_F(sealPicId),
          MW_F(sealUnitCode), MW_F(sealDataType))
};

class SealServiceClient {
 public:
  // An http(s) base address or "sp:" and a server-pool name.
  explicit SealServiceClient(std::string serverUrl) : ServerUrl(std::move(serverUrl)) {}

  // Names with dots, looked up whole ("base.timeStamp.enable").
  Result<json::Value> GetAllConfig() const;
  // Either argument may be empty; an empty one is not sent.
  Result<std::vector<SealItemInfo>> GetSealList(const std::string& certId,
                                                const std::string& certB64) const;
  Result<std::string> GetSeal(const std::string& sealSn) const;
  Result<common::provider::Time> GetTime() const;
  // 1 valid, 2 frozen, 3 revoked, 4 unknown; returned as the server says it.
  Result<int32_t> GetSealStatus(const std::string& sealSn, common::provider::Time at) const;
  // formatType "TX", "GM" or "GB".
  Status VerifySeal(const std::string& sealB64, common::provider::Time at,
                    const std::string& formatType) const;
  Status VerifyCert(const std::string& certB64, common::provider::Time at) const;

  const std::string ServerUrl;

 private:
  Result<std::string> get(const std::string& path, const std::vector<ParamItem>& params) const;
  Result<std::string> post(const std::string& path, const std::vector<ParamItem>& form) const;
};

// base without one trailing "/", the path, and the escaped parameters in their order.
std::string getUrl(const std::string& base, const std::string& path,
                   const std::vector<ParamItem>& params);

}  // namespace mw::seal::context::net
