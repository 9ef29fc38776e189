#include "mwservice/seal/plugin/oes/oes_v2.h"

#include "mwservice/seal/asn1/printer.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/plugin/oes/oes_native.h"

namespace mw::seal::plugin::oes {
namespace {

using native::Call;

// The fields of OES_GetSealInfo in the order of its output pairs.
constexpr const char* kSealInfoFields[11] = {"sealId",     "version",    "venderId",   "sealType",
                                             "sealName",   "certInfo",   "validStart", "validEnd",
                                             "signedDate", "signerName", "signMethod"};

}  // namespace

#define MW_V2_ON_CODE(fn)                                             \
  [&](int32_t rc) {                                                   \
    LogError(fn, std::string(fn) + " failed: " + std::to_string(rc)); \
    return GetError(rc);                                              \
  }

Result<OESSealPlugin> NewOES(const std::string& name, const std::string& path, bool verifyDefault,
                             bool debug) {
  int32_t id = 0;
  if (int32_t rc = native::loadOES(path.c_str(), &id); rc != 0) {
    LogError("NewOES", "LoadOES failed: " + std::to_string(rc));
    return Fail("加载签章OES插件(" + name + ")失败");
  }
  return OESSealPlugin{path, name, id, verifyDefault, debug};
}

Result<ProviderInfo> OESSealPlugin::GetProviderInfo() const {
  return ReadProviderInfo(Id, Name, false);
}

Result<std::string> OESSealPlugin::GetErrMessage(int32_t code) const {
  Cell c[1];
  auto call = [&] { return Call<native::kOES_GetErrMessage>(Id, code, c[0].ptr(), &c[0].len); };
  auto onCode = [&](int32_t rc) {
    LogError("GetErrMessage", "OESGetErrMessage failed: " + std::to_string(rc));
    return Error::Text("获取错误信息失败");
  };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetErrMessage", call, onCode); !st) {
    return Fail(st.error());
  }
  return c[0].text();
}

Error OESSealPlugin::GetError(int32_t code) const {
  auto msg = GetErrMessage(code);
  if (msg) return Error::Text(*msg);
  return Error::Text("OES签章插件返回错误,错误号为：" + std::to_string(code));
}

Result<std::vector<ListItem>> OESSealPlugin::GetSealList() const {
  Cell c[1];
  auto call = [&] { return Call<native::kOES_GetSealList>(Id, c[0].ptr(), &c[0].len); };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetSealList", call,
                         MW_V2_ON_CODE("OESGetSealList"));
      !st) {
    return Fail(st.error());
  }
  auto items = splitNameList(c[0].text());
  std::string shown;
  for (const auto& it : items) shown += "{" + it.Id + " " + it.Name + "}";
  LogInfo("GetSealList",
          "plugin(" + std::to_string(Id) + ":" + Name + ") GetSealList=[" + shown + "]");
  return items;
}

Result<Bytes> OESSealPlugin::GetSeal(std::string_view sealId) const {
  if (sealId.empty()) return Fail(MissingInput(Name, "OES_GetSeal"));
  Cell c[1];
  auto call = [&] {
    return Call<native::kOES_GetSeal>(Id, In(sealId), Len(sealId.size()), c[0].ptr(), &c[0].len);
  };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetSeal", call, MW_V2_ON_CODE("OESGetSeal"));
      !st) {
    return Fail(st.error());
  }
  LogInfo("GetSeal",
          "plugin(" + std::to_string(Id) + ":" + Name + ") GetSeal=" + B64(c[0].bytes()));
  return c[0].bytes();
}

Result<SealImageInfo> OESSealPlugin::GetSealImage(const Bytes& seal, int32_t renderFlag) const {
  if (seal.empty()) return Fail(MissingInput(Name, "OES_GetSealImage"));
  Cell c[1];
  int32_t w = 0, h = 0;
  auto call = [&] {
    return Call<native::kOES_GetSealImage>(Id, In(seal), Len(seal.size()), renderFlag, c[0].ptr(),
                                           &c[0].len, &w, &h);
  };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetSealImage", call,
                         MW_V2_ON_CODE("OESGetSealImage"));
      !st) {
    return Fail(st.error());
  }
  LogInfo("GetSealImage", "plugin(" + std::to_string(Id) + ":" + Name +
                              ") GetSealImage=" + B64(c[0].bytes()) +
                              " width=" + std::to_string(w) + " height=" + std::to_string(h));
  return SealImageInfo{c[0].bytes(), w, h};
}

Result<SealInfoV2> OESSealPlugin::GetSealInfo(const Bytes& seal) const {
  if (seal.empty()) return Fail(MissingInput(Name, "OES_GetSealInfo"));
  static constexpr int32_t kDefaults[11] = {32, 32, 64, 32, 256, 4096, 32, 32, 32, 4096, 32};
  Cell c[11];
  for (int i = 0; i < 11; ++i) c[i].defaultSize = kDefaults[i];
  auto call = [&] {
    return Call<native::kOES_GetSealInfo>(
        Id, In(seal), Len(seal.size()), c[0].ptr(), &c[0].len, c[1].ptr(), &c[1].len, c[2].ptr(),
        &c[2].len, c[3].ptr(), &c[3].len, c[4].ptr(), &c[4].len, c[5].ptr(), &c[5].len, c[6].ptr(),
        &c[6].len, c[7].ptr(), &c[7].len, c[8].ptr(), &c[8].len, c[9].ptr(), &c[9].len, c[10].ptr(),
        &c[10].len);
  };
  if (Debug) LogDebug("GetSealInfo", "OESGetSealInfo(" + B64(seal) + ")");
  auto reported = [&] {
    if (Debug) LogDebug("GetSealInfo", LengthsText("OESGetSealInfo", kSealInfoFields, c));
  };
  if (auto st = TwoCalls(c, Sizing::OrDefault, Name, "OES_GetSealInfo", call,
                         MW_V2_ON_CODE("OESGetSealInfo"), reported);
      !st) {
    return Fail(st.error());
  }
  if (Debug) {
    // Every field as text, the signer's name (bytes) too.
    std::string values[11];
    for (int i = 0; i < 11; ++i) values[i] = c[i].text();
    LogDebug("GetSealInfo", FieldsText("OESGetSealInfo", kSealInfoFields, values));
  }
  return SealInfoV2{c[0].text(), c[1].text(), c[2].text(), c[3].text(),  c[4].text(), c[5].text(),
                    c[6].text(), c[7].text(), c[8].text(), c[9].bytes(), c[10].text()};
}

Result<std::string> OESSealPlugin::GetSignDateTime() const {
  Cell c[1];
  auto call = [&] { return Call<native::kOES_GetSignDateTime>(Id, c[0].ptr(), &c[0].len); };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetSignDateTime", call,
                         MW_V2_ON_CODE("OESGetSignDateTime"));
      !st) {
    return Fail(st.error());
  }
  LogInfo("GetSignDateTime", "plugin(" + std::to_string(Id) + ":" + Name + ") " + c[0].text());
  return c[0].text();
}

Result<std::string> OESSealPlugin::GetSignMethod() const {
  Cell c[1];
  auto call = [&] { return Call<native::kOES_GetSignMethod>(Id, c[0].ptr(), &c[0].len); };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_GetSignMethod", call,
                         MW_V2_ON_CODE("OESGetSignMethod"));
      !st) {
    return Fail(st.error());
  }
  LogInfo("GetSignMethod", "plugin(" + std::to_string(Id) + ":" + Name + ") " + c[0].text());
  return c[0].text();
}

Result<Bytes> OESSealPlugin::Sign(std::string_view sealId, std::string_view docProperty,
                                  const Bytes& digest, std::string_view signMethod,
                                  std::string_view signDateTime) const {
  if (sealId.empty() || docProperty.empty() || digest.empty() || signMethod.empty() ||
      signDateTime.empty()) {
    return Fail(MissingInput(Name, "OES_Sign"));
  }
  LogDebug("Sign",
           "OESSign(sealId=" + std::string(sealId) + ", digest=" + asn1::HexLower(digest) + ")");
  Cell c[1];
  auto call = [&] {
    return Call<native::kOES_Sign>(Id, In(sealId), Len(sealId.size()), In(docProperty),
                                   Len(docProperty.size()), In(digest), Len(digest.size()),
                                   In(signMethod), Len(signMethod.size()), In(signDateTime),
                                   Len(signDateTime.size()), c[0].ptr(), &c[0].len);
  };
  if (auto st = TwoCalls(c, Sizing::Exact, Name, "OES_Sign", call, MW_V2_ON_CODE("OESSign")); !st) {
    return Fail(st.error());
  }
  LogInfo("Sign", "plugin(" + std::to_string(Id) + ":" + Name + ") Sign(" + std::string(sealId) +
                      ", " + std::string(signMethod) + ")=" + B64(c[0].bytes()));
  return c[0].bytes();
}

Status OESSealPlugin::Verify(const Bytes& seal, std::string_view docProperty, const Bytes& digest,
                             std::string_view signMethod, std::string_view signDateTime,
                             const Bytes& signature, bool online) const {
  if (seal.empty() || digest.empty() || signature.empty()) {
    return Fail(MissingInput(Name, "OES_Verify"));
  }
  int32_t rc = Call<native::kOES_Verify>(
      Id, In(seal), Len(seal.size()), In(docProperty), Len(docProperty.size()), In(digest),
      Len(digest.size()), In(signMethod), Len(signMethod.size()), In(signDateTime),
      Len(signDateTime.size()), In(signature), Len(signature.size()), online ? 1 : 0);
  if (rc != 0) {
    LogError("Verify", "OESVerify failed: " + std::to_string(rc));
    return Fail(GetError(rc));
  }
  return {};
}

}  // namespace mw::seal::plugin::oes
