// Mutations of terminal replies through the readers: a deterministic stand-in for the
// libFuzzer target where clang is not there, run under the sanitizer build.

#include <gtest/gtest.h>

#include <random>

#include "terminal-sdk/link/frames.h"
#include "terminal-sdk/link/fuzz_one.h"
#include "testing/support/mutate.h"

namespace sdk {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SdkReadersFuzz, MutatedRepliesKeepTheProperties) {
  const std::string files = R"({"filename":["a.png","600","../x","3"],"order":3841,"type":"2"})";
  const std::vector<uint8_t> seeds[] = {
      Bytes(Report(BuildHidFrame(0x11, files), 0).substr(1) + std::string(1024, 'f')),
      Bytes(Report(BuildHidFrame(0x11, std::string(700, 'x')), 0).substr(1) +
            Report(BuildHidFrame(0x11, std::string(700, 'x')), 1).substr(1)),
      Bytes(Report(BuildHidFrame(0x88, "1,2,3,4;"), 0).substr(1)),
      Bytes(BuildTcpPacket(files) + std::string(603, 'f')),
      Bytes(R"({"order":"3844","res":-7})"),
  };
  std::mt19937 rng(64);
  for (const auto& seed : seeds) {
    ASSERT_TRUE(FuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 1500; ++i) {
      std::vector<uint8_t> b = seed;
      mw::testing::support::Mutate(b, rng, 4);
      ASSERT_TRUE(FuzzOne(b.data(), b.size()));
    }
  }
}

}  // namespace
}  // namespace sdk
