// A zsp seal plug-in for tests. Its script member (see script.h):
//   provider: {name, company, version}, providerRc
//   list: the list text; listRc; listLen1 / listLen2: lengths written back by the first and
//         the second call in place of the true one
//   seals: {serial: hex of the data}; sealRc; sealLen: length written back in place of the true
//   errors: {code: message}; errRc: what SEAL_GetErrMessage itself returns
// Built once more without SEAL_GetErrMessage (MW_ZSP_NO_ERRMSG).

#include <iconv.h>

#include <cstring>
#include <string>

#include "mwservice/seal/plugin/abi/plugin_abi.h"
#include "testing/plugins/script.h"

using namespace mw::testing::plugins;

namespace {

std::u16string ToUtf16(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * 2;
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize((out.size() * 2 - outLeft) / 2);
  return out;
}

std::string Utf8Of(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  std::string out(n * 3 + 1, '\0');
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(s));
  size_t inLeft = n * 2;
  char* o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Writes text with its zero into a buffer of *len units; *len becomes the units written.
int32_t PutText(const std::string& utf8, char16_t* buf, int32_t* len) {
  std::u16string t = ToUtf16(utf8);
  if (buf == nullptr || *len < static_cast<int32_t>(t.size() + 1)) return kBufferTooSmall;
  std::memcpy(buf, t.c_str(), (t.size() + 1) * 2);
  *len = static_cast<int32_t>(t.size());
  return 0;
}

}  // namespace

extern "C" {

int32_t SEAL_GetProviderInfo(char16_t* name, int32_t* nameLen, char16_t* company,
                             int32_t* companyLen, char16_t* version, int32_t* versionLen) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "providerRc", 0)) return rc;
  const Json::Value& p = s["provider"];
  // A name of exactly the offered size is written without its zero.
  std::u16string n = ToUtf16(p["name"].asString());
  if (n.size() == static_cast<size_t>(*nameLen)) {
    std::memcpy(name, n.data(), n.size() * 2);
  } else if (int32_t rc = PutText(p["name"].asString(), name, nameLen)) {
    return rc;
  }
  if (int32_t rc = PutText(p["company"].asString(), company, companyLen)) return rc;
  return PutText(p["version"].asString(), version, versionLen);
}

int32_t SEAL_GetSealList(char16_t* list, int32_t* len) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "listRc", 0)) return rc;
  std::u16string t = ToUtf16(s["list"].asString());
  if (list == nullptr) {
    *len = Int(s, "listLen1", static_cast<int32_t>(t.size() + 1));
    return 0;
  }
  if (*len < static_cast<int32_t>(t.size() + 1)) return kBufferTooSmall;
  std::memcpy(list, t.c_str(), (t.size() + 1) * 2);
  *len = Int(s, "listLen2", static_cast<int32_t>(t.size()));
  return 0;
}

int32_t SEAL_GetSeal(const char16_t* sealSn, uint8_t* data, int32_t* len) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "sealRc", 0)) return rc;
  std::string sn = Utf8Of(sealSn);
  if (!s["seals"].isMember(sn)) return 0x30;
  std::string bytes = FromHex(s["seals"][sn].asString());
  if (data == nullptr || *len < static_cast<int32_t>(bytes.size())) return kBufferTooSmall;
  std::memcpy(data, bytes.data(), bytes.size());
  *len = Int(s, "sealLen", static_cast<int32_t>(bytes.size()));
  return 0;
}

int32_t SEAL_Login(const char16_t*, const char16_t*) { return 0; }

#ifndef MW_ZSP_NO_ERRMSG
int32_t SEAL_GetErrMessage(int32_t code, char16_t* message, int32_t* len) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "errRc", 0)) return rc;
  std::string key = std::to_string(code);
  if (!s["errors"].isMember(key)) return 0x31;
  return PutText(s["errors"][key].asString(), message, len);
}
#endif

}  // extern "C"
