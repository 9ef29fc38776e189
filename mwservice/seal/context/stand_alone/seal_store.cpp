#include "mwservice/seal/context/stand_alone/seal_store.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/common/utf8.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/log.h"

namespace mw::seal::context::stand_alone {

namespace {

// Two connections changing one index at once would lose entries: one lock per device and
// application. Operations nest (an install writes SealInfo files), so the lock is recursive.
std::recursive_mutex& StoreLock(middleware::App& app) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  auto dev = app.GetDevice();
  std::string key = (dev ? dev->SkfDevName() : std::string()) + '\n' + app.AppName();
  std::lock_guard lock(mu);
  auto& m = locks[key];
  if (!m) m = std::make_unique<std::recursive_mutex>();
  return *m;
}

asn1::ByteView View(std::string_view s) {
  return asn1::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string Text(asn1::ByteView b) { return std::string(b.begin(), b.end()); }

std::string Trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// GBK of the text; each character GBK lacks becomes "?".
std::string ToGbk(std::string_view text) {
  if (auto all = common::Utf8ToGbk(text)) return *all;
  std::string out;
  while (!text.empty()) {
    auto [cp, len] = Utf8Decode(text);
    if (len == 0) len = 1;
    auto one = common::Utf8ToGbk(text.substr(0, len));
    out += one ? *one : "?";
    text.remove_prefix(len);
  }
  return out;
}

std::string IndexForLog(const std::vector<sealIndexItem>& items) {
  std::vector<std::string> parts;
  for (const auto& i : items)
    parts.push_back("{" + i.SealSn + " " + i.SealName + " " + std::to_string(i.SealType) + "}");
  return JoinForLog(parts);
}

Result<int32_t> TypeOfFormat(const std::string& format) {
  if (format == "TX") return 0;
  if (format == "GM") return 1;
  if (format == "GB") return 2;
  return Fail("不支持的印章类型");
}

Status WriteIndex(middleware::App& app, const std::vector<sealIndexItem>& items) {
  asn1::Bytes bytes = toSealIndex(items);
  MW_TRY(middleware::WriteFile(app, kSealIndexFile, bytes, false));
  LogDebug("WriteSealIndex", "write seal index file success, sealIndex=", IndexForLog(items));
  return {};
}

Status InstallLocked(middleware::App& app, const std::vector<std::string>& seals,
                     const std::vector<SealInfo>* infos) {
  MW_TRY_ASSIGN(auto&& items, ReadSealIndex(app));
  for (size_t i = 0; i < seals.size(); ++i) {
    MW_TRY_ASSIGN(auto&& parsed, asn1::ParseSealB64(seals[i]));
    const std::string format = parsed->GetFormatType();
    MW_TRY_ASSIGN(auto&& type, TypeOfFormat(format));
    const std::string sn = parsed->GetSealSn();
    const std::string name = parsed->GetSealName();
    const SealInfo* info = infos && !infos->empty() ? &(*infos)[i] : nullptr;
    items = addSealItem(std::move(items), sn, name, type, info);
    MW_TRY_ASSIGN(auto&& der, common::Base64Decode(seals[i]));
    MW_TRY(middleware::WriteFile(app, kSealFilePrefix + sn, View(der), false));
    LogDebug("InstallSeals", "install seal success, sealSn=", sn, ", sealName=", name,
             ", sealFormatType=", format);
    if (info && !info->SealType.empty() && !info->AppId.empty()) {
      MW_TRY(WriteSealInfoFile(app, sn, info->SealType, info->AppId));
    }
    MW_TRY(WriteIndex(app, items));
  }
  return {};
}

}  // namespace

std::vector<sealIndexItem> parseSealIndex(asn1::ByteView bytes) {
  const std::string text = common::GbkToUtf8(Text(bytes));
  LogInfo("parseSealIndex", "sealIndex: ", text);
  std::vector<sealIndexItem> items;
  for (const auto& line : Split(text, '\n')) {
    auto parts = Split(line, '=');
    if (parts.size() < 2 || parts[0].size() < 2) continue;
    sealIndexItem item;
    item.SealSn = parts[0].substr(2);
    item.SealName = parts[1];
    if (parts.size() >= 3) {
      const std::string t = Trim(parts[2]);
      int32_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
        item.SealType = v;
      } else {
        LogInfo("parseSealIndex", "strconv.Atoi(itemParts[2])  ", parts[2],
                " error=invalid syntax");
      }
    }
    items.push_back(std::move(item));
  }
  LogInfo("parseSealIndex", "sealIndexItems: ", IndexForLog(items));
  return items;
}

asn1::Bytes toSealIndex(const std::vector<sealIndexItem>& items) {
  std::string text;
  for (const auto& i : items) {
    text += kSealFilePrefix + i.SealSn + "=" + i.SealName + "=" +
            std::to_string(i.SealType == -1 ? 0 : i.SealType) + "\n";
  }
  LogInfo("toSealIndex", "sealIndex: ", text);
  const std::string gbk = ToGbk(text);
  return asn1::Bytes(gbk.begin(), gbk.end());
}

std::vector<sealIndexItem> addSealItem(std::vector<sealIndexItem> items, const std::string& sn,
                                       const std::string& name, int32_t type,
                                       const SealInfo* info) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const sealIndexItem& i) { return i.SealSn == sn; });
  if (it != items.end()) {
    it->SealName = name;
    it->SealType = type;
  }
  if (info && info->SealType == "1") {
    sealIndexItem moved{sn, name, type};
    if (it != items.end()) items.erase(it);
    items.insert(items.begin(), std::move(moved));
  } else if (it == items.end()) {
    items.push_back({sn, name, type});
  }
  return items;
}

Result<std::vector<sealIndexItem>> ReadSealIndex(middleware::App& app) {
  MW_TRY_ASSIGN(auto&& exists, middleware::ExistFile(app, kSealIndexFile));
  if (!exists) {
    LogDebug("ReadSealIndex", "no seal index file");
    return std::vector<sealIndexItem>{};
  }
  MW_TRY_ASSIGN(auto&& bytes, middleware::ReadFile(app, kSealIndexFile));
  auto items = parseSealIndex(bytes);
  LogDebug("ReadSealIndex", "read seal index file, sealIndexItems=", IndexForLog(items));
  return items;
}

Status InstallSeals(middleware::App& app, const std::vector<std::string>& seals) {
  if (seals.empty()) return Fail("没有可安装的印章");
  std::lock_guard lock(StoreLock(app));
  return InstallLocked(app, seals, nullptr);
}

Status InstallSealsWithSealInfo(middleware::App& app, const std::vector<std::string>& seals,
                                const std::vector<SealInfo>& infos) {
  if (seals.empty()) return Fail("没有可安装的印章");
  if (!infos.empty() && infos.size() != seals.size()) return Fail("印章附加信息必须和印章个数一致");
  std::lock_guard lock(StoreLock(app));
  return InstallLocked(app, seals, &infos);
}

Result<std::vector<std::string>> MakeAndWriteTxSeals(const middleware::Cert& cert,
                                                     const std::vector<TxSealData>& datas) {
  const asn1::Bytes& certDer = cert.Der();
  const std::string certB64 = common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(certDer.data()), certDer.size()));
  asn1::SealTxCreator creator;
  std::vector<std::string> seals, sns;
  std::vector<SealInfo> infos;
  for (const auto& d : datas) {
    asn1::TxSealParam p;
    p.UserName = d.UserName;
    p.SealName = d.SealName;
    p.Holder = d.Holder;
    p.IDCard = d.IDCard;
    p.Phone = d.Phone;
    p.EnableDate = d.EnableDate;
    p.DisableDate = d.DisableDate;
    p.SealPicWidth = d.SealPicWidth;
    p.SealPicHeight = d.SealPicHeight;
    p.InputTransPicB64 = d.InputTransPicB64;
    p.CertB64 = certB64;
    p.CertIdType = d.CertIdType;
    p.CertIdName = d.CertIdName;
    if (p.CertIdType == 0 && p.CertIdName.empty()) {
      p.CertIdType = 1;
      p.CertIdName = "GOrCN";
    }
    MW_TRY_ASSIGN(auto&& der, creator.Create(p));
    MW_TRY_ASSIGN(auto&& parsed, asn1::ParseSeal(der));
    const std::string sn = parsed->GetSealSn();
    LogDebug("MakeAndWriteTxSeals", "make seal uesrName=", d.UserName, ", sealName=", d.SealName,
             ", sealSn=", sn);
    seals.push_back(common::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(der.data()), der.size())));
    sns.push_back(sn);
    if (!d.SealType.empty() || !d.AppId.empty()) infos.push_back({sn, d.SealType, d.AppId});
  }
  auto app = cert.GetApp();
  if (!app) return Fail("设备证书所在的应用已不存在");
  MW_TRY(InstallSealsWithSealInfo(*app, seals, infos));
  LogDebug("MakeAndWriteTxSeals", "make and install success, sealSn=", JoinForLog(sns));
  return sns;
}

Result<bool> ChangeSealsOrder(middleware::App& app) {
  std::lock_guard lock(StoreLock(app));
  MW_TRY_ASSIGN(auto&& exists, middleware::ExistFile(app, kSealIndexFile));
  if (!exists) return false;
  MW_TRY_ASSIGN(auto&& items, ReadSealIndex(app));
  if (items.empty()) return Fail("印章列表为空");
  bool anyInfo = false;
  std::optional<size_t> first;
  for (size_t i = 0; i < items.size(); ++i) {
    auto info = ReadSealInfoFile(app, items[i].SealSn);
    if (!info) continue;
    anyInfo = true;
    if (!first && info->SealType == "1") first = i;
  }
  if (!anyInfo) return Fail("没有读取到印章附加数据，无法调整顺序");
  if (!first) return false;
  if (*first == 0) return true;
  sealIndexItem moved = items[*first];
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*first));
  items.insert(items.begin(), std::move(moved));
  MW_TRY(WriteIndex(app, items));
  return true;
}

Status DeleteSeals(middleware::App& app, const std::vector<std::string>& sns) {
  if (sns.empty()) return Fail("没有可删除的印章");
  std::lock_guard lock(StoreLock(app));
  MW_TRY_ASSIGN(auto&& exists, middleware::ExistFile(app, kSealIndexFile));
  if (!exists) return Fail("设备中没有印章");
  MW_TRY_ASSIGN(auto&& items, ReadSealIndex(app));
  LogDebug("DeleteSeals", "seal before delete, sealIndex=", IndexForLog(items));
  std::vector<sealIndexItem> rest;
  bool matched = false;
  for (auto& i : items) {
    if (std::find(sns.begin(), sns.end(), i.SealSn) != sns.end()) {
      matched = true;
    } else {
      rest.push_back(std::move(i));
    }
  }
  if (!matched) return Fail("没有找到要删除的印章");
  LogDebug("DeleteSeals", "sealIndex after delete=", IndexForLog(rest));
  if (!rest.empty()) {
    MW_TRY(WriteIndex(app, rest));
  } else {
    MW_TRY(middleware::DeleteFile(app, kSealIndexFile));
    LogDebug("DeleteSeals", "delete seal index");
  }
  for (const auto& sn : sns) {
    auto has = middleware::ExistFile(app, kSealFilePrefix + sn);
    if (has && *has) {
      MW_TRY(middleware::DeleteFile(app, kSealFilePrefix + sn));
      LogDebug("DeleteSeals", "delete seal sn=", sn);
    } else {
      LogDebug("DeleteSeals", "not find seal sn=", sn);
    }
    MW_TRY(DeleteSealInfoFile(app, sn));
  }
  return {};
}

Status DeleteAllSeals(middleware::App& app) {
  std::lock_guard lock(StoreLock(app));
  MW_TRY_ASSIGN(auto&& exists, middleware::ExistFile(app, kSealIndexFile));
  if (!exists) {
    LogDebug("DeleteAllSeals", "no seal");
    return {};
  }
  MW_TRY_ASSIGN(auto&& items, ReadSealIndex(app));
  MW_TRY(middleware::DeleteFile(app, kSealIndexFile));
  LogDebug("DeleteAllSeals", "delete seal index");
  for (const auto& i : items) {
    MW_TRY(middleware::DeleteFile(app, kSealFilePrefix + i.SealSn));
    LogDebug("DeleteAllSeals", "delete seal sn=", i.SealSn);
    MW_TRY(DeleteSealInfoFile(app, i.SealSn));
  }
  return {};
}

Status WriteSealInfoFile(middleware::App& app, const std::string& sn, const std::string& sealType,
                         const std::string& appId) {
  MW_TRY_ASSIGN(auto&& text, json::Marshal(SealInfo{sn, sealType, appId}));
  std::lock_guard lock(StoreLock(app));
  MW_TRY(middleware::WriteFile(app, kSealInfoFilePrefix + sn, View(text), false));
  LogDebug("WriteSealInfoFile", "write sealinfo json file success, sealSn=", sn,
           ", sealType=", sealType, ", appId=", appId);
  return {};
}

Result<SealInfo> ReadSealInfoFile(middleware::App& app, const std::string& sn) {
  MW_TRY_ASSIGN(auto&& bytes, middleware::ReadFile(app, kSealInfoFilePrefix + sn));
  std::string text = Text(bytes);
  std::replace(text.begin(), text.end(), '\'', '"');
  SealInfo info;
  MW_TRY(json::Unmarshal(text, info));
  return info;
}

Status DeleteSealInfoFile(middleware::App& app, const std::string& sn) {
  std::lock_guard lock(StoreLock(app));
  auto has = middleware::ExistFile(app, kSealInfoFilePrefix + sn);
  if (!has || !*has) return {};
  MW_TRY(middleware::DeleteFile(app, kSealInfoFilePrefix + sn));
  LogDebug("DeleteSealInfoFile", "delete sealinfo sn=", sn);
  return {};
}

std::optional<std::string> GetSealBySealType(middleware::App& app, const std::string& sealType) {
  auto items = ReadSealIndex(app);
  if (!items) return std::nullopt;
  for (const auto& i : *items) {
    auto info = ReadSealInfoFile(app, i.SealSn);
    if (info && info->SealType == sealType) return i.SealSn;
  }
  return std::nullopt;
}

}  // namespace mw::seal::context::stand_alone
