#include "mwservice/middleware/rsa_key_pair.h"

#include "mwservice/common/base64.h"

namespace mw::middleware {
namespace {

Result<Bytes> Decode64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& s, common::Base64Decode(text));
  return Bytes(s.begin(), s.end());
}

}  // namespace

Result<EncryptKey> RsaEncryptKeyPair::GetEncryptKey() const {
  MW_TRY_ASSIGN(auto&& alg, getSymAlgSkf(SymAlg));
  EncryptKey out;
  out.SymAlg = alg;
  if (Format == 1) {
    if (EncryptedData.empty()) return Fail("缺少加密密钥对密文数据");
    if (BitLength < 0) return Fail("加密密钥对的密钥长度不正确");
    MW_TRY_ASSIGN(auto&& data, Decode64(EncryptedData));
    const size_t n = BitLength == 0 ? 256 : static_cast<size_t>(BitLength) / 8;
    if (data.size() < n) return Fail("加密密钥对密文数据太短");
    out.WrappedKey.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    out.EncryptedPrivateKey.assign(data.begin() + static_cast<std::ptrdiff_t>(n), data.end());
    return out;
  }
  if (Format == 0) {
    if (WrappedKey.empty() || EncryptedData.empty()) return Fail("缺少加密密钥对密文数据");
    MW_TRY_ASSIGN(auto&& wrapped, Decode64(WrappedKey));
    MW_TRY_ASSIGN(auto&& data, Decode64(EncryptedData));
    out.WrappedKey = std::move(wrapped);
    out.EncryptedPrivateKey = std::move(data);
    return out;
  }
  return Fail("不支持的加密密钥对格式");
}

Result<EncryptKey> ParseRsaEncPriKeyZavro(std::string_view json) {
  RsaEncPriKey k;
  MW_TRY(json::Unmarshal(json, k));
  EncryptKey out;
  if (k.SymAlg == "1.2.156.10197.1.104") {
    out.SymAlg = 0x401;
  } else if (k.SymAlg == "1.2.156.10197.1.102") {
    out.SymAlg = 0x101;
  } else {
    return Fail("不支持的加密密钥对保护对称算法: " + k.SymAlg);
  }
  MW_TRY_ASSIGN(auto&& sym, Decode64(k.EncSymkey));
  MW_TRY_ASSIGN(auto&& pri, Decode64(k.EncPrikey));
  out.WrappedKey = std::move(sym);
  out.EncryptedPrivateKey = std::move(pri);
  return out;
}

Result<common::SymAlg> getSymAlgSkf(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    common::SymAlg id;
  } kNames[] = {{"SM1_ECB", 0x101},   {"SM1_CBC", 0x102}, {"SSF33", 0x201}, {"SSF33_ECB", 0x201},
                {"SSF33_CBC", 0x202}, {"SM4_ECB", 0x401}, {"", 0x401},      {"SM4_CBC", 0x402}};
  const std::string upper = common::AsciiUpper(name);
  for (const auto& n : kNames) {
    if (n.name == upper) return n.id;
  }
  return Fail("不支持的算法：" + upper);
}

Bytes GetDecryptPkcs1v15(ByteView b) {
  const Bytes whole(b.begin(), b.end());
  if (b.size() < 3 || b[0] != 0 || b[1] != 2) return whole;
  size_t zero = b.size();
  for (size_t i = 2; i < b.size(); ++i) {
    if (b[i] == 0 && zero == b.size()) zero = i;  // every byte is looked at
  }
  if (zero == b.size() || zero < 10) return whole;
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(zero) + 1, b.end());
}

}  // namespace mw::middleware
