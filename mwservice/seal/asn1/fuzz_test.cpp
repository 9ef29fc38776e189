// Mutations of seals of every format through ParseSeal: a deterministic stand-in for the
// libFuzzer target where clang is not there, run under the sanitizer build.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "mwservice/seal/asn1/fuzz_one.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/asn1/signature.h"
#include "testing/sealmaker/sealmaker.h"
#include "testing/support/mutate.h"

namespace mw::seal::asn1 {
namespace {

using namespace testing;

TEST(SealFuzz, MutatedSealsKeepTheProperties) {
  const Pki& pki = Pki::Get();
  std::vector<Bytes> seeds;
  for (bool gb : {false, true}) {
    mw::testing::sealmaker::SealSpec s;
    s.gb = gb;
    s.certs = {pki.holder};
    s.makerCert = pki.maker;
    s.start = T(2026, 1, 1, 0, 0, 0, 480);
    s.extensions = std::vector<mw::testing::sealmaker::Extension>{{"1.2.3", std::nullopt, {1}}};
    seeds.push_back(mw::testing::sealmaker::Make(s, [&](const Bytes& tbs) {
      return softskf::certgen::SignData(pki.makerKey, tbs).value();
    }));
  }
  TxSealParam p;
  p.UserName = p.Holder = p.SealName = "章";
  p.InputTransPicB64 = "R0lGODlhAQABAA==";
  p.CertB64 = B64(pki.holder);
  p.CertIdType = 1;
  p.CertIdName = "CN";
  p.EnableDate = "20260101";
  seeds.push_back(SealTxCreator().Create(p).value());

  std::mt19937 rng(29);
  for (const Bytes& seed : seeds) {
    ASSERT_TRUE(SealFuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 1500; ++i) {
      Bytes b = seed;
      mw::testing::support::Mutate(b, rng, 3);
      ASSERT_TRUE(SealFuzzOne(b.data(), b.size())) << B64(b);
    }
  }
}

// The fuzz target starts from these files: each seal and signature must read as its format.
TEST(SealFuzz, SeedsReadAsTheirFormats) {
  const char* root = std::getenv("MW_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  auto seed = [&](const std::string& name) {
    std::ifstream in(std::string(root) + "/mwservice/seal/asn1/fuzz_seeds/" + name,
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string format : {"gm", "gb", "tx"}) {
    const Bytes der = seed(format + "_seal");
    auto seal = ParseSeal(der);
    ASSERT_TRUE(seal) << format << ": " << seal.error();
    EXPECT_EQ((*seal)->GetFormatType(), upper(format));
    EXPECT_TRUE(SealFuzzOne(der.data(), der.size()));
  }
  for (const std::string format : {"gm", "gb", "tx", "p7"}) {
    const Bytes der = seed(format + "_signature");
    auto sig = ParseSignature(der);
    ASSERT_TRUE(sig) << format << ": " << sig.error();
    EXPECT_EQ((*sig)->GetFormatType(), upper(format));
    EXPECT_TRUE(SignatureFuzzOne(der.data(), der.size()));
  }
}

}  // namespace
}  // namespace mw::seal::asn1
