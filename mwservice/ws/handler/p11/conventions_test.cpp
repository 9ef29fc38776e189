// The p11 set's lookups by serial number and index, and its algorithm names.
#include "mwservice/ws/handler/p11/conventions.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/p11/p11_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace {

class P11Lookups : public P11KeyTest {};

TEST_F(P11Lookups, CertificatesBySerialInLowerCaseExactly) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "00A1B2C3", "k1 enc"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign", "123456"}});
  Load();
  auto found = getCertBySn("a1b2c3");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(Cn(*found), "k1 sign");
  EXPECT_EQ(CertSnLower(**found), "a1b2c3");
  EXPECT_EQ(CertSnUpper(**found), "A1B2C3");
  auto digits = getCertBySnHex("123456");
  ASSERT_TRUE(digits);
  EXPECT_EQ(Cn(*digits), "k2 sign");
  // The upper-case form, leading zeros and a decimal serial are not the lookup's form.
  for (const std::string sn : {"A1B2C3", "00a1b2c3", "10597059", ""}) {
    auto bySn = getCertBySn(sn);
    auto byHex = getCertBySnHex(sn);
    ASSERT_FALSE(bySn || byHex) << sn;
    EXPECT_EQ(bySn.error().message, "找不到证书");
    EXPECT_EQ(byHex.error().message, "找不到对应的证书");
  }
  // Either form of every certificate agrees with OpenSSL's, leading zeros aside.
  for (const auto& cert : middleware::GetCerts(middleware::CertKindAll)) {
    auto pem = "-----BEGIN CERTIFICATE-----\n" + cert->GetCertB64() + "\n-----END CERTIFICATE-----";
    auto [status, out] = mw::testing::support::Shell(
        "echo '" + pem + "' | fold -w 64 | openssl x509 -noout -serial");
    ASSERT_EQ(status, 0) << out;
    std::string serial = out.substr(out.find('=') + 1);
    serial = serial.substr(0, serial.find_last_not_of("\n") + 1);
    serial.erase(0, std::min(serial.find_first_not_of('0'), serial.size() - 1));
    EXPECT_EQ(CertSnUpper(*cert), serial);
    EXPECT_EQ(CertSnLower(*cert), common::AsciiLower(serial));
  }
}

TEST_F(P11Lookups, DevicesBySerialAndIndex) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign"}});
  Load();
  auto devices = middleware::GetDevices();
  ASSERT_EQ(devices.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    auto d = getDeviceByIndex(i);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, devices[static_cast<size_t>(i)]);
    auto bySn = getDeviceBySN("SN-" + devices[static_cast<size_t>(i)]->SkfDevName());
    ASSERT_TRUE(bySn);
    EXPECT_EQ(*bySn, devices[static_cast<size_t>(i)]);
  }
  for (int64_t i : {-1, 2}) EXPECT_EQ(getDeviceByIndex(i).error().message, "没有找到设备");
  EXPECT_EQ(getDeviceBySN("sn-k1").error().message, "没有找到设备");

  // The first device's information cannot be read: the walk ends there, though the second
  // would match.
  const std::string first = devices[0]->SkfDevName(), second = devices[1]->SkfDevName();
  middleware::testing::SetFault(first == "k1" ? "a" : "b", "SKF_GetDevInfo", 1, SAR_FAIL);
  auto blocked = getDeviceBySN("SN-" + second);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message, "没有找到设备");
  EXPECT_TRUE(getDeviceBySN("SN-" + second));
}

TEST_F(P11Lookups, NothingToFindWithoutAKey) {
  Load();
  EXPECT_EQ(getDeviceByIndex(0).error().message, "没有找到设备");
  EXPECT_EQ(getDeviceBySN("").error().message, "没有找到设备");
  EXPECT_EQ(getCertBySn("").error().message, "找不到证书");
}

TEST(P11SymAlg, NamesInAnyCase) {
  struct Case {
    const char* name;
    uint32_t id;  // 0: refused
  } cases[] = {
      {"", 0x401},     {"SM1", 0x101},     {"sm1_ecb", 0x101}, {"Sm1_Cbc", 0x102},
      {"sm4", 0x401},  {"SM4_ECB", 0x401}, {"sm4_cbc", 0x402}, {"SM4CBC", 0},
      {"sm4_cbc ", 0}, {"AES", 0},
  };
  for (const auto& c : cases) {
    auto got = getSymAlg(c.name);
    if (c.id) {
      EXPECT_EQ(got.value(), c.id) << c.name;
    } else {
      EXPECT_EQ(got.error().message, "不支持的算法：" + common::AsciiUpper(c.name)) << c.name;
    }
  }
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing
