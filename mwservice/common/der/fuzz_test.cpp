// Mutations of valid and BER inputs through the codec: a deterministic stand-in for the
// libFuzzer target where clang is not there, run under the sanitizer build.

#include <gtest/gtest.h>

#include <random>

#include "mwservice/common/der/der_test_support.h"
#include "mwservice/common/der/fuzz_one.h"
#include "testing/support/mutate.h"

namespace mw::common::der {
namespace {

using testing::H;

TEST(DerFuzz, MutatedInputsKeepTheProperties) {
  const Bytes seeds[] = {
      H("30 80 06 09 2A 86 48 86 F7 0D 01 07 01 A0 80 24 80 04 02 61 62 04 01 63 00 00 00 00 00 "
        "00"),
      H("23 80 03 03 00 0A 3B 03 05 04 5F 29 1C D0 00 00"),
      H("30 2A 02 01 01 31 0B 30 09 06 05 2B 0E 03 02 1A 05 00 17 0D 32 36 31 32 31 35 30 33 34 39 "
        "32 33 5A 0C 03 E4 B8 AD 1E 02 4E 2D 03 02 04 F0"),
      H("A0 80 31 80 02 01 02 02 01 01 00 00 BF 81 49 02 05 00 00 00"),
      H("18 19 32 30 32 34 30 32 32 39 31 32 30 30 30 30 2E 31 32 33 2B 30 38 30 30"),
  };
  std::mt19937 rng(12);
  for (const Bytes& seed : seeds) {
    ASSERT_TRUE(FuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 4000; ++i) {
      Bytes b = seed;
      mw::testing::support::Mutate(b, rng, 4);
      ASSERT_TRUE(FuzzOne(b.data(), b.size())) << testing::Hex(b);
    }
  }
}

}  // namespace
}  // namespace mw::common::der
