// Mutations of real messages through the reader and Pkcs7Verify: a deterministic stand-in for
// the libFuzzer target where clang is not there, run under the sanitizer build.

#include <gtest/gtest.h>

#include <random>

#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/middleware/pkcs7_fuzz_one.h"
#include "mwservice/middleware/pkcs7_test_support.h"
#include "testing/support/mutate.h"

namespace mw::middleware {
namespace {

using softskf::certgen::KeyType;
using namespace testing;

std::vector<Bytes> Seeds() {
  auto sm2 = TestPki::Get().Cert(KeyType::SM2, 0);
  auto rsa = TestPki::Get().Cert(KeyType::RSA, 0);
  const Bytes data = Ascii("fuzz seed content");
  Bytes standard = Pkcs7SignWithTimeStamp(data, *sm2, false, B64(Ascii("ts"))).value();
  return {
      standard,
      ToBer(standard),
      Pkcs7SignCompat(data, *rsa, false).value(),
      Pkcs7Sign(data, *rsa, true).value(),
      Pkcs7Envelop(data, {sm2->B64Cert(), rsa->B64Cert()}, 0x402, false, false, nullptr).value(),
  };
}

TEST(Pkcs7Fuzz, MutatedMessagesKeepTheProperties) {
  std::mt19937 rng(7);
  for (const Bytes& seed : Seeds()) {
    ASSERT_TRUE(pkcs7::VerifyFuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 1500; ++i) {
      Bytes b = seed;
      mw::testing::support::Mutate(b, rng, 3);
      ASSERT_TRUE(pkcs7::VerifyFuzzOne(b.data(), b.size())) << B64(b);
    }
  }
}

}  // namespace
}  // namespace mw::middleware
