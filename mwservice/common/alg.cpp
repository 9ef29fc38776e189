#include "mwservice/common/alg.h"

#include <span>

namespace mw::common {
namespace {

Result<int32_t> Lookup(std::span<const AlgName> table, std::string_view name,
                       std::string_view failure) {
  std::string upper = AsciiUpper(name);
  for (const auto& e : table) {
    if (e.name == upper) return e.alg;
  }
  return Fail(std::string(failure) + upper);
}

std::string_view NameOf(std::span<const AlgName> table, int32_t alg) {
  for (const auto& e : table) {
    if (e.alg == alg) return e.name;
  }
  return {};
}

}  // namespace

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

Result<DigestAlg> GetDigestAlg(std::string_view name) {
  return Lookup(kDigestAlgNames, name, "不支持的摘要算法：");
}

Result<SignAlg> GetSignAlg(std::string_view name) {
  return Lookup(kSignAlgNames, name, "不支持的签名算法：");
}

std::string_view DigestAlgName(DigestAlg alg) { return NameOf(kDigestAlgNames, alg); }
std::string_view SignAlgName(SignAlg alg) { return NameOf(kSignAlgNames, alg); }

}  // namespace mw::common
