#pragma once
// Numbers of the digest and signature algorithms that every key and certificate operation
// takes, and their names as pages write them.

#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"

namespace mw::common {

using DigestAlg = int32_t;
inline constexpr DigestAlg kDigestSM3 = 1;
inline constexpr DigestAlg kDigestSHA1 = 2;
inline constexpr DigestAlg kDigestSHA256 = 3;
inline constexpr DigestAlg kDigestMD5 = 4;

using SignAlg = int32_t;
inline constexpr SignAlg kSignSM3_SM2 = 1;
inline constexpr SignAlg kSignSHA1_RSA = 2;
inline constexpr SignAlg kSignSHA256_RSA = 3;

// Symmetric algorithms travel as SKF algorithm ids (SM4_ECB 0x401, ...).
using SymAlg = uint32_t;

struct AlgName {
  int32_t alg;
  std::string_view name;
};
inline constexpr AlgName kDigestAlgNames[] = {
    {kDigestSM3, "SM3"}, {kDigestSHA1, "SHA1"}, {kDigestSHA256, "SHA256"}, {kDigestMD5, "MD5"}};
inline constexpr AlgName kSignAlgNames[] = {
    {kSignSM3_SM2, "SM3_SM2"}, {kSignSHA1_RSA, "SHA1_RSA"}, {kSignSHA256_RSA, "SHA256_RSA"}};

// The name in any letter case; unknown: "不支持的摘要算法：" and the name in capitals.
Result<DigestAlg> GetDigestAlg(std::string_view name);
// The name in any letter case; unknown: "不支持的签名算法：" and the name in capitals.
Result<SignAlg> GetSignAlg(std::string_view name);

// The table's name of a number; empty when it has none.
std::string_view DigestAlgName(DigestAlg alg);
std::string_view SignAlgName(SignAlg alg);

// ASCII letters to upper or lower case; other bytes unchanged.
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace mw::common
