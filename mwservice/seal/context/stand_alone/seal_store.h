#pragma once
// The seals kept inside one application of a key: the index "ZavroSealIndex" (GBK lines
// "ZS<sn>=<name>=<type>\n" in display order), one DER file "ZS<sn>" per seal and an optional
// JSON file "SealInfo<sn>" per seal. Nothing is kept between calls; every operation reads the
// key afresh. The operations that change the index of an application run one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/seal/asn1/seal.h"

namespace mw::seal::context::stand_alone {

inline constexpr char kSealIndexFile[] = "ZavroSealIndex";
inline constexpr char kSealFilePrefix[] = "ZS";
inline constexpr char kSealInfoFilePrefix[] = "SealInfo";

struct SealInfo {
  std::string Sn;
  std::string SealType;  // "1": the seal that stands first
  std::string AppId;
  MW_JSON(SealInfo, MW_FK("sn", Sn), MW_FK("sealType", SealType), MW_FK("appId", AppId))
};

struct TxSealData {
  std::string UserName;
  std::string SealName;
  std::string Holder;
  std::string IDCard;
  std::string Phone;
  std::string EnableDate;
  std::string DisableDate;
  int32_t SealPicWidth = 0;
  int32_t SealPicHeight = 0;
  std::string InputTransPicB64;
  std::string CertCn;
  int32_t CertIdType = 0;
  std::string CertIdName;
  std::string SealType;
  std::string AppId;
  MW_JSON(TxSealData, MW_FK("userName", UserName), MW_FK("sealName", SealName),
          MW_FK("holder", Holder), MW_FK("idCard", IDCard), MW_FK("phone", Phone),
          MW_FK("enableDate", EnableDate), MW_FK("disableDate", DisableDate),
          MW_FK("sealPicWidth", SealPicWidth), MW_FK("sealPicHeight", SealPicHeight),
          MW_FK("inputTransPicB64", InputTransPicB64), MW_FK("certCn", CertCn),
          MW_FK("certIdType", CertIdType), MW_FK("certIdName", CertIdName),
          MW_FK("sealType", SealType), MW_FK("appId", AppId))
};

// One line of the index.
struct sealIndexItem {
  std::string SealSn;
  std::string SealName;
  int32_t SealType = 0;  // 0 TX, 1 GM, 2 GB
  bool operator==(const sealIndexItem&) const = default;
};

// Lines without "=" or with a first field shorter than the prefix are skipped; never fails.
std::vector<sealIndexItem> parseSealIndex(asn1::ByteView bytes);
// GBK; a character GBK cannot hold is written as "?".
asn1::Bytes toSealIndex(const std::vector<sealIndexItem>& items);
std::vector<sealIndexItem> addSealItem(std::vector<sealIndexItem> items, const std::string& sn,
                                       const std::string& name, int32_t type, const SealInfo* info);

// The index of the application; empty when it has no index file.
Result<std::vector<sealIndexItem>> ReadSealIndex(middleware::App& app);

Status InstallSeals(middleware::App& app, const std::vector<std::string>& seals);
Status InstallSealsWithSealInfo(middleware::App& app, const std::vector<std::string>& seals,
                                const std::vector<SealInfo>& infos);
Result<std::vector<std::string>> MakeAndWriteTxSeals(const middleware::Cert& cert,
                                                     const std::vector<TxSealData>& datas);
// True when a seal of sealType "1" was found and now stands first.
Result<bool> ChangeSealsOrder(middleware::App& app);
Status DeleteSeals(middleware::App& app, const std::vector<std::string>& sns);
Status DeleteAllSeals(middleware::App& app);
Status WriteSealInfoFile(middleware::App& app, const std::string& sn, const std::string& sealType,
                         const std::string& appId);
Result<SealInfo> ReadSealInfoFile(middleware::App& app, const std::string& sn);
Status DeleteSealInfoFile(middleware::App& app, const std::string& sn);
// The first indexed seal whose SealInfo has exactly that sealType.
std::optional<std::string> GetSealBySealType(middleware::App& app, const std::string& sealType);

}  // namespace mw::seal::context::stand_alone
