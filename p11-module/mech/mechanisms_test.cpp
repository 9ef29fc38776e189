#include "p11-module/mech/mechanisms.h"

#include <gtest/gtest.h>

#include <vector>

namespace p11::mech {
namespace {

TEST(Mechanisms, CipherCodesMapToTheirSkfAlgorithms) {
  const std::pair<CK_MECHANISM_TYPE, uint32_t> table[] = {
      {0x1087, 0x202}, {0x1088, 0x201}, {0x1089, 0x402}, {0x1094, 0x01000202},
      {0x1095, 0x401}, {0x1096, 0x01000402}, {0x1097, 0x102}, {0x1098, 0x101},
      {0x1099, 0x01000102}, {0x80000401, 0x401}, {0x81000102, 0x01000102}, {0x80000000, 0}};
  for (auto [mech, alg] : table) EXPECT_EQ(MapCipherMechanism(mech), alg) << std::hex << mech;
}

TEST(Mechanisms, TheListFollowsTheCapabilityMask) {
  CK_ULONG n = 99;
  EXPECT_EQ(MechanismList(0, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  // SM4-ECB and SM4-CBC: 0x401 and 0x402 are both within 0x403.
  EXPECT_EQ(MechanismList(0x403, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 3u);
  std::vector<CK_MECHANISM_TYPE> list(2);
  n = 2;
  EXPECT_EQ(MechanismList(0x403, list.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 3u);
  list.resize(3);
  EXPECT_EQ(MechanismList(0x403, list.data(), &n), CKR_OK);
  EXPECT_EQ(list, (std::vector<CK_MECHANISM_TYPE>{0x80000401, 0x80000402, 0x81000402}));
  EXPECT_EQ(MechanismList(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace p11::mech
