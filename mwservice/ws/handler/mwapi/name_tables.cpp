#include "mwservice/ws/handler/mwapi/name_tables.h"

#include <string>

#include "mwservice/common/base64.h"

namespace mw::ws::handler::mwapi {

namespace {

struct SymName {
  std::string_view name;
  uint32_t id;
};

// The SKF ids; the software ciphers know only SM4, AES, DES and DES3 of them.
constexpr SymName kSymNames[] = {
    {"SM4", 0x00000401},   {"SM4_ECB", 0x00000401},   {"SM4_CBC", 0x00000402},
    {"SM1", 0x00000101},   {"SM1_ECB", 0x00000101},   {"SM1_CBC", 0x00000102},
    {"SSF33", 0x00000201}, {"SSF33_ECB", 0x00000201}, {"SSF33_CBC", 0x00000202},
    {"AES", 0x10000101},   {"AES_ECB", 0x10000101},   {"AES_CBC", 0x10000102},
    {"DES", 0x10000201},   {"DES_ECB", 0x10000201},   {"DES_CBC", 0x10000202},
    {"DES3", 0x10000301},  {"DES3_ECB", 0x10000301},  {"DES3_CBC", 0x10000302},
};

tl::unexpected<Error> UnknownSym(const std::string& upper) {
  return Fail("不支持的算法：" + upper);
}

}  // namespace

Result<uint32_t> getSymAlgWithDefault(std::string_view name, uint32_t def) {
  if (name.empty()) return def;
  std::string upper = common::AsciiUpper(name);
  for (const auto& n : kSymNames) {
    if (n.name == upper) return n.id;
  }
  return UnknownSym(upper);
}

Result<uint32_t> getSymAlg(std::string_view name) {
  return getSymAlgWithDefault(name, middleware::kAlgSm4Ecb);
}

Result<uint32_t> getEpsSymAlg(std::string_view name) {
  std::string upper = common::AsciiUpper(name);
  if (upper.empty() || upper == "SM4_ECB") return middleware::kAlgSm4Ecb;
  if (upper == "SM4_CBC") return middleware::kAlgSm4Cbc;
  return UnknownSym(upper);
}

Result<common::DigestAlg> getDigestAlg(std::string_view name) { return common::GetDigestAlg(name); }

Result<common::SignAlg> getSignAlg(std::string_view name) { return common::GetSignAlg(name); }

Result<middleware::CipherParam> getCipherParam(std::string_view iv, std::string_view padding) {
  middleware::CipherParam p;
  if (!iv.empty()) {
    MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(iv));
    p.Iv.assign(bytes.begin(), bytes.end());
  }
  if (padding.empty() || padding == "no") {
    p.PaddingType = middleware::kNoPadding;
  } else if (padding == "pkcs5") {
    p.PaddingType = middleware::kPkcs5Padding;
  } else {
    return Fail("不支持的填充类型：" + std::string(padding));
  }
  return p;
}

}  // namespace mw::ws::handler::mwapi
