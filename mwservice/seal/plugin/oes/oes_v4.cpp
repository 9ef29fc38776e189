#include "mwservice/seal/plugin/oes/oes_v4.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/utf8.h"
#include "mwservice/seal/asn1/printer.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/plugin/oes/oes_native.h"

namespace mw::seal::plugin::oes {
namespace {

using common::Base64Encode;
using native::Call;

std::string Text(const ListItem& it) { return "{" + it.Id + " " + it.Name + "}"; }

// The fields of OESV4_GetSealInfoById and OESV4_GetSignInfo in the order of their output pairs.
constexpr const char* kSealInfoFields[11] = {"version",    "vender",     "sealType",   "sealName",
                                             "certList",   "signedDate", "validStart", "validEnd",
                                             "signerName", "signMethod", "signature"};
constexpr const char* kSignInfoFields[19] = {
    "signVersion",  "sealId",         "sealVersion",   "venderId", "sealType",
    "sealName",     "certInfo",       "validStart",    "validEnd", "signedDate",
    "signerName",   "sealSignMethod", "sealSignature", "timeInfo", "dataHash",
    "propertyInfo", "cert",           "signMethod",    "signature"};
constexpr const char* kImageFields[2] = {"image", "imageType"};

// "<call>(oesId=<slot>, session=<handle>": how a session call's begin line starts.
std::string Head(const char* call, const OESV4Session& s) {
  return std::string(call) + "(oesId=" + std::to_string(s.SealPlugin->Id) +
         ", session=" + std::to_string(reinterpret_cast<uintptr_t>(s.Session));
}

// A certificate list that is not plain text (a plug-in may hand out DER there) goes to the log
// as its length and base64.
std::string CertListText(std::string_view v) {
  for (std::string_view rest = v; !rest.empty();) {
    const auto [cp, n] = Utf8Decode(rest);
    const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
    if ((cp == kRuneError && n == 1) || control) {
      return "<binary, " + std::to_string(v.size()) + " bytes, base64 " + Base64Encode(v) + ">";
    }
    rest.remove_prefix(n);
  }
  return std::string(v);
}

std::string ImageText(const char* call, const ImageInfo& i) {
  return std::string(call) + "(image=" + B64(i.ImageData) + ", imageType=" + i.ImageType +
         ", width=" + std::to_string(i.Width) + ", height=" + std::to_string(i.Height) + ")";
}

}  // namespace

std::vector<ListItem> splitNameList(std::string_view list) {
  if (!list.empty() && list.back() == '\0') list.remove_suffix(1);
  char sep = list.find(';') != std::string_view::npos ? ';' : '\0';
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = list.find(sep, start);
    parts.emplace_back(list.substr(start, end == std::string_view::npos ? list.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<ListItem> items;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) items.push_back({parts[i], parts[i + 1]});
  return items;
}

std::string KnownCodeText(int32_t code) {
  switch (code) {
    case 1:
      return "需要设备登录密码";
    case 16:
      return "用户取消操作";
    case 17:
      return "接口不支持";
    case 512:
      return "需要参数";
    default:
      return "OES签章插件返回未知错误";
  }
}

Result<OESV4SealPlugin> NewOESV4(const std::string& name, const std::string& path,
                                 bool verifyDefault, bool debug) {
  LogDebug("NewOESV4", "LoadOES(" + path + ")");
  int32_t id = 0;
  if (int32_t rc = native::loadOES(path.c_str(), &id); rc != 0) {
    LogError("NewOESV4", "LoadOES fail: " + std::to_string(rc));
    return Fail("加载签章OESV4插件失败");
  }
  return OESV4SealPlugin{path, name, id, verifyDefault, debug};
}

Result<ProviderInfo> ReadProviderInfo(int32_t id, const std::string& plugin, bool v4) {
  const char* call = v4 ? "OESV4_GetProviderInfo" : "OES_GetProviderInfo";
  Cell c[4];
  auto calls = [&] {
    return v4 ? Call<native::kOESV4_GetProviderInfo>(id, c[0].ptr(), &c[0].len, c[1].ptr(),
                                                     &c[1].len, c[2].ptr(), &c[2].len, c[3].ptr(),
                                                     &c[3].len)
              : Call<native::kOES_GetProviderInfo>(id, c[0].ptr(), &c[0].len, c[1].ptr(), &c[1].len,
                                                   c[2].ptr(), &c[2].len, c[3].ptr(), &c[3].len);
  };
  auto onCode = [&](int32_t rc) {
    LogError("GetProviderInfo",
             std::string(v4 ? "OESV4" : "OES") + "GetProviderInfo failed: " + std::to_string(rc));
    return Error::Text(KnownCodeText(rc));
  };
  if (auto st = TwoCalls(c, Sizing::PlusOne, plugin, call, calls, onCode); !st) {
    return Fail(st.error());
  }
  return ProviderInfo{c[0].text(), c[1].text(), c[2].text(), c[3].text()};
}

Result<ProviderInfo> OESV4SealPlugin::GetProviderInfo() const {
  return ReadProviderInfo(Id, Name, true);
}

Result<OESV4Session> OESV4SealPlugin::Open() const {
  OES_SESSION session = nullptr;
  int32_t rc = Call<native::kOESV4_OpenSession>(Id, &session);
  if (rc != 0) {
    LogError("Open", "OESV4OpenSession failed: " + std::to_string(rc));
    return Fail(KnownCodeText(rc));
  }
  LogDebug("Open", "OESV4OpenSession(oesId=" + std::to_string(Id) + ") success");
  return OESV4Session(session, this);
}

Result<ScopedSession> ScopedSession::Open(const OESV4SealPlugin& plugin) {
  MW_TRY_ASSIGN(auto&& s, plugin.Open());
  return ScopedSession(s);
}

Status OESV4Session::Close() const {
  int32_t rc = Call<native::kOESV4_CloseSession>(SealPlugin->Id, Session);
  if (rc != 0) {
    LogDebug("Close", "OESV4CloseSession failed: " + std::to_string(rc));
    return Fail(GetError(rc));
  }
  LogDebug("Close", "OESV4CloseSession success");
  return {};
}

Result<std::string> OESV4Session::GetErrMessage(int32_t code) const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(code));
  LogDebug("GetErrMessage", std::string("OESV4GetErrMessage(errCode:0x") + hex + ")");
  Cell c[1];
  auto call = [&] {
    return Call<native::kOESV4_GetErrMessage>(SealPlugin->Id, Session, code, c[0].ptr(), &c[0].len);
  };
  auto onCode = [&](int32_t rc) {
    LogError("GetErrMessage", "OESV4GetErrMessage failed: " + std::to_string(rc));
    return Error::Text("获取错误信息失败");
  };
  if (auto st = TwoCalls(c, Sizing::Exact, SealPlugin->Name, "OESV4_GetErrMessage", call, onCode);
      !st) {
    return Fail(st.error());
  }
  return c[0].text();
}

Error OESV4Session::GetError(int32_t code) const {
  auto msg = GetErrMessage(code);
  if (msg) return Error::Text(*msg);
  return Error::Text("OES签章插件返回错误,错误号为：" + std::to_string(code));
}

// The failure of a session call: logged under the call's name, reported with the plug-in's
// message for the code.
#define MW_V4_ON_CODE(fn)                                             \
  [&](int32_t rc) {                                                   \
    LogError(fn, std::string(fn) + " failed: " + std::to_string(rc)); \
    return GetError(rc);                                              \
  }

Result<std::vector<ListItem>> OESV4Session::GetSealList() const {
  int32_t id = SealPlugin->Id;
  LogDebug("GetSealList", Head("OESV4GetSealList", *this) + ") begin");
  Cell c[1];
  auto call = [&] { return Call<native::kOESV4_GetSealList>(id, Session, c[0].ptr(), &c[0].len); };
  if (auto st = TwoCalls(c, Sizing::Exact, SealPlugin->Name, "OESV4_GetSealList", call,
                         MW_V4_ON_CODE("OESV4GetSealList"));
      !st) {
    return Fail(st.error());
  }
  LogDebug("GetSealList", "OESV4GetSealList(sealListLen=" + std::to_string(c[0].len) + ") success");
  auto items = splitNameList(c[0].text());
  std::string shown;
  for (const auto& it : items) shown += Text(it);
  LogInfo("GetSealList", "plugin(" + std::to_string(id) + ":" + SealPlugin->Name +
                             ") GetSealList=[" + shown + "]");
  return items;
}

Result<ImageInfo> OESV4Session::GetSealImageById(std::string_view sealId) const {
  if (sealId.empty()) return Fail(MissingInput(SealPlugin->Name, "OESV4_GetSealImageById"));
  LogDebug("GetSealImageById",
           Head("OESV4GetSealImageById", *this) + ", sealId=" + std::string(sealId) + ") begin");
  Cell c[2];
  int32_t w = 0, h = 0;
  auto call = [&] {
    return Call<native::kOESV4_GetSealImageById>(SealPlugin->Id, Session, In(sealId),
                                                 Len(sealId.size()), c[0].ptr(), &c[0].len,
                                                 c[1].ptr(), &c[1].len, &w, &h);
  };
  auto reported = [&] {
    LogDebug("GetSealImageById", LengthsText("OESV4GetSealImageById", kImageFields, c));
  };
  if (auto st = TwoCalls(c, Sizing::Exact, SealPlugin->Name, "OESV4_GetSealImageById", call,
                         MW_V4_ON_CODE("OESV4GetSealImageById"), reported);
      !st) {
    return Fail(st.error());
  }
  ImageInfo image{c[0].bytes(), c[1].text(), w, h};
  LogDebug("GetSealImageById", ImageText("OESV4GetSealImageById", image) + " success");
  return image;
}

Result<SealInfo> OESV4Session::GetSealInfoById(std::string_view sealId) const {
  if (sealId.empty()) return Fail(MissingInput(SealPlugin->Name, "OESV4_GetSealInfoById"));
  LogDebug("GetSealInfoById",
           Head("OESV4GetSealInfoById", *this) + ", sealId=" + std::string(sealId) + ") begin");
  static constexpr int32_t kDefaults[11] = {32, 64, 32, 256, 4096, 32, 32, 32, 4096, 32, 512};
  Cell c[11];
  for (int i = 0; i < 11; ++i) c[i].defaultSize = kDefaults[i];
  auto call = [&] {
    return Call<native::kOESV4_GetSealInfoById>(
        SealPlugin->Id, Session, In(sealId), Len(sealId.size()), c[0].ptr(), &c[0].len, c[1].ptr(),
        &c[1].len, c[2].ptr(), &c[2].len, c[3].ptr(), &c[3].len, c[4].ptr(), &c[4].len, c[5].ptr(),
        &c[5].len, c[6].ptr(), &c[6].len, c[7].ptr(), &c[7].len, c[8].ptr(), &c[8].len, c[9].ptr(),
        &c[9].len, c[10].ptr(), &c[10].len);
  };
  auto reported = [&] {
    if (SealPlugin->Debug) {
      LogDebug("GetSealInfoById", LengthsText("OESV4GetSealInfoById", kSealInfoFields, c));
    }
  };
  if (auto st = TwoCalls(c, Sizing::OrDefault, SealPlugin->Name, "OESV4_GetSealInfoById", call,
                         MW_V4_ON_CODE("OESV4GetSealInfoById"), reported);
      !st) {
    return Fail(st.error());
  }
  SealInfo i{c[0].text(), c[1].text(), c[2].text(),  c[3].text(), c[4].text(),  c[5].text(),
             c[6].text(), c[7].text(), c[8].bytes(), c[9].text(), c[10].bytes()};
  if (SealPlugin->Debug) {
    std::string values[11];
    for (int k = 0; k < 10; ++k) values[k] = c[k].text();
    values[4] = CertListText(i.CertList);
    values[10] = asn1::HexLower(i.Signature);
    LogDebug("GetSealInfoById", FieldsText("OESV4GetSealInfoById", kSealInfoFields, values));
    LogDebug("GetSealInfoById", "OESV4GetSealInfoById(" + std::string(sealId) + ") sealName=" +
                                    i.SealName + " certList=" + Base64Encode(i.CertList));
  }
  LogDebug("GetSealInfoById", "OESV4GetSealInfoById() success");
  return i;
}

Result<ImageInfo> OESV4Session::GetSignImage(const Bytes& signedValue,
                                             std::string_view extend) const {
  if (signedValue.empty() || extend.empty())
    return Fail(MissingInput(SealPlugin->Name, "OESV4_GetSignImage"));
  LogDebug("GetSignImage", "OESV4GetSignImage(" + B64(signedValue) + ") begin");
  Cell c[2];
  int32_t w = 0, h = 0;
  auto call = [&] {
    return Call<native::kOESV4_GetSignImage>(
        SealPlugin->Id, Session, In(signedValue), Len(signedValue.size()), In(extend),
        Len(extend.size()), c[0].ptr(), &c[0].len, c[1].ptr(), &c[1].len, &w, &h);
  };
  auto reported = [&] {
    LogDebug("GetSignImage", LengthsText("OESV4GetSignImage", kImageFields, c));
  };
  if (auto st = TwoCalls(c, Sizing::Exact, SealPlugin->Name, "OESV4_GetSignImage", call,
                         MW_V4_ON_CODE("OESV4GetSignImage"), reported);
      !st) {
    return Fail(st.error());
  }
  ImageInfo image{c[0].bytes(), c[1].text(), w, h};
  if (SealPlugin->Debug) LogDebug("GetSignImage", ImageText("OESV4GetSignImage", image));
  LogDebug("GetSignImage", "OESV4GetSignImage() success");
  return image;
}

Result<SignInfo> OESV4Session::GetSignInfo(const Bytes& signedValue) const {
  if (signedValue.empty()) return Fail(MissingInput(SealPlugin->Name, "OESV4_GetSignInfo"));
  // A signature's parts reach the log only when the plug-in's manifest asks for it.
  const bool debug = SealPlugin->Debug;
  if (debug) {
    LogDebug("GetSignInfo",
             Head("OESV4GetSignInfo", *this) + ", signedValue=" + B64(signedValue) + ") begin");
  }
  static constexpr int32_t kDefaults[19] = {32,   64, 32,  64, 32, 256, 4096, 64, 64, 64,
                                            4096, 64, 256, 64, 64, 256, 4096, 64, 256};
  Cell c[19];
  for (int i = 0; i < 19; ++i) c[i].defaultSize = kDefaults[i];
  auto call = [&] {
    return Call<native::kOESV4_GetSignInfo>(
        SealPlugin->Id, Session, In(signedValue), Len(signedValue.size()), c[0].ptr(), &c[0].len,
        c[1].ptr(), &c[1].len, c[2].ptr(), &c[2].len, c[3].ptr(), &c[3].len, c[4].ptr(), &c[4].len,
        c[5].ptr(), &c[5].len, c[6].ptr(), &c[6].len, c[7].ptr(), &c[7].len, c[8].ptr(), &c[8].len,
        c[9].ptr(), &c[9].len, c[10].ptr(), &c[10].len, c[11].ptr(), &c[11].len, c[12].ptr(),
        &c[12].len, c[13].ptr(), &c[13].len, c[14].ptr(), &c[14].len, c[15].ptr(), &c[15].len,
        c[16].ptr(), &c[16].len, c[17].ptr(), &c[17].len, c[18].ptr(), &c[18].len);
  };
  auto reported = [&] {
    if (debug) LogDebug("GetSignInfo", LengthsText("OESV4GetSignInfo", kSignInfoFields, c));
  };
  if (auto st = TwoCalls(c, Sizing::OrDefault, SealPlugin->Name, "OESV4_GetSignInfo", call,
                         MW_V4_ON_CODE("OESV4GetSignInfo"), reported);
      !st) {
    return Fail(st.error());
  }
  if (debug) {
    std::string values[19];
    for (int k = 0; k < 19; ++k) values[k] = c[k].text();
    for (int k : {6, 12, 16}) values[k] = B64(c[k].bytes());  // certInfo, sealSignature, cert
    for (int k : {14, 18}) values[k] = asn1::HexLower(c[k].bytes());  // dataHash, signature
    values[15] = log::Mask(values[15]);  // the document's properties, as the page gave them
    LogDebug("GetSignInfo", FieldsText("OESV4GetSignInfo", kSignInfoFields, values) + " success");
  }
  return SignInfo{c[0].text(),   c[1].text(),   c[2].text(),   c[3].text(),  c[4].text(),
                  c[5].text(),   c[6].bytes(),  c[7].text(),   c[8].text(),  c[9].text(),
                  c[10].bytes(), c[11].text(),  c[12].bytes(), c[13].text(), c[14].bytes(),
                  c[15].text(),  c[16].bytes(), c[17].text(),  c[18].bytes()};
}

Result<Bytes> OESV4Session::Sign(std::string_view sealId, std::string_view docProperty,
                                 const Bytes& digest) const {
  if (sealId.empty() || digest.empty()) return Fail(MissingInput(SealPlugin->Name, "OESV4_Sign"));
  LogDebug("Sign", Head("OESV4Sign", *this) + ", sealId=" + std::string(sealId) + ", docProperty=" +
                       log::Mask(docProperty) + ", digest=" + asn1::HexLower(digest) + ") begin");
  Cell c[1];
  auto call = [&] {
    return Call<native::kOESV4_Sign>(SealPlugin->Id, Session, In(sealId), Len(sealId.size()),
                                     In(docProperty), Len(docProperty.size()), In(digest),
                                     Len(digest.size()), c[0].ptr(), &c[0].len);
  };
  if (auto st = TwoCalls(c, Sizing::Plus1024, SealPlugin->Name, "OESV4_Sign", call,
                         MW_V4_ON_CODE("OESV4Sign"));
      !st) {
    return Fail(st.error());
  }
  LogDebug("Sign", "OESV4Sign(signedValue=" + B64(c[0].bytes()) + ") success");
  return c[0].bytes();
}

Status OESV4Session::Verify(const Bytes& digest, const Bytes& signedValue, bool online) const {
  if (digest.empty() || signedValue.empty())
    return Fail(MissingInput(SealPlugin->Name, "OESV4_Verify"));
  int32_t rc =
      Call<native::kOESV4_Verify>(SealPlugin->Id, Session, In(digest), Len(digest.size()),
                                  In(signedValue), Len(signedValue.size()), online ? 1 : 2);
  if (rc != 0) {
    LogError("Verify", "OESV4Verify end, ret=" + std::to_string(rc));
    return Fail(GetError(rc));
  }
  LogDebug("Verify", "OESV4Verify() end success");
  return {};
}

}  // namespace mw::seal::plugin::oes
