// The mechanisms under outside clients: pkcs11-tool's digests, signatures and verification
// checked by openssl and coreutils, and PyKCS11's buffers, decryption and parallel sessions.

#include <cstdio>
#include <cstring>

#include "p11-module/objects/slot_objects.h"
#include "p11-module/tests/objects_test_support.h"

namespace p11::tests {
namespace {

std::pair<int, std::string> Tool(const ModuleHome& home, const std::string& args) {
  return mw::testing::support::Shell(home.ClientEnv() + "pkcs11-tool --module '" P11_MODULE "' " +
                                     args);
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

TEST(MechClients, Pkcs11ToolDigestsEqualCoreutils) {
  ModuleHome home;
  home.AddDevice(0);
  const std::string in = home.root() + "/in.bin";
  Bytes data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  store::test::WriteBytes(in, data);
  const std::pair<const char*, const char*> table[] = {
      {"SHA256", "sha256sum"}, {"SHA512", "sha512sum"}, {"SHA-1", "sha1sum"}, {"MD5", "md5sum"}};
  for (auto [mech, tool] : table) {
    auto [rc, out] =
        Tool(home, std::string("--hash -m ") + mech + " -i '" + in + "' -o '" + in + ".h'");
    EXPECT_EQ(rc, 0) << mech << out;
    auto [rc2, sum] = mw::testing::support::Shell(std::string(tool) + " '" + in + "'");
    auto got = store::test::ReadBytes(in + ".h");
    EXPECT_EQ(Hex(std::string(got.begin(), got.end())), sum.substr(0, sum.find(' '))) << mech;
  }
  // RFC 1319's vectors for MD2.
  const std::pair<const char*, const char*> md2[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"}};
  for (auto [text, want] : md2) {
    store::test::WriteBytes(in, Bytes(text, text + std::strlen(text)));
    auto [rc, out] = Tool(home, "--hash -m MD2 -i '" + in + "' -o '" + in + ".h'");
    EXPECT_EQ(rc, 0) << out;
    auto got = store::test::ReadBytes(in + ".h");
    EXPECT_EQ(Hex(std::string(got.begin(), got.end())), want) << text;
  }
  auto [rc, out] = Tool(home, "-M");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("SHA"), std::string::npos) << out;
}

TEST(MechClients, Pkcs11ToolSignaturesVerifyUnderOpenssl) {
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  const std::string dir = home.root();
  const std::string id = Hex(objects::SignId(DeviceName(0)));
  store::test::WriteBytes(dir + "/m.bin", Bytes{'s', 'i', 'g', 'n', ' ', 'm', 'e'});
  auto [rc, out] = Tool(home, "--sign --login --pin 640917 -m 0x80020101 --id " + id + " -i '" +
                                  dir + "/m.bin' -o '" + dir + "/m.sig'");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_EQ(mw::testing::support::Shell("openssl x509 -inform DER -in '" + CertDir(home, 0) +
                                        "/sign.cer' -pubkey -noout > '" + dir + "/pub.pem'")
                .first,
            0);
  std::tie(rc, out) = mw::testing::support::Shell(
      "openssl dgst -sm3 -verify '" + dir + "/pub.pem' -sigopt distid:1234567812345678 " +
      "-signature '" + dir + "/m.sig' '" + dir + "/m.bin'");
  EXPECT_EQ(rc, 0) << out;
  std::tie(rc, out) = Tool(home, "--verify -m 0x80020101 --id " + id + " -i '" + dir +
                                     "/m.bin' --signature-file '" + dir + "/m.sig'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Signature is valid"), std::string::npos) << out;
  store::test::WriteBytes(dir + "/m.bin", Bytes{'s', 'i', 'g', 'n', ' ', 'm', 'f'});
  std::tie(rc, out) = Tool(home, "--verify -m 0x80020101 --id " + id + " -i '" + dir +
                                     "/m.bin' --signature-file '" + dir + "/m.sig'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Invalid signature"), std::string::npos) << out;

  // Over SHA-1: OpenSSL's SM2 takes the digest as a 32-byte value.
  std::tie(rc, out) = Tool(home, "--sign --login --pin 640917 -m 0x80020102 --id " + id + " -i '" +
                                     dir + "/m.bin' -o '" + dir + "/s1.sig'");
  ASSERT_EQ(rc, 0) << out;
  std::tie(rc, out) = mw::testing::support::Shell(
      "cd '" + dir +
      "' && (head -c 12 /dev/zero; openssl dgst -sha1 -binary m.bin) > e.bin && "
      "openssl pkeyutl -verify -pubin -inkey pub.pem -in e.bin -sigfile s1.sig");
  EXPECT_EQ(rc, 0) << out;
}

TEST(MechClients, Pkcs11ToolTestRunsThrough) {
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  auto [rc, out] = Tool(home, "--test --login --pin 640917");
  // The mechanism list is empty, so the tool tries no mechanism of its own.
  for (const char* part :
       {"Digests: not implemented", "Signatures: not implemented", "Decrypt: not implemented"})
    EXPECT_NE(out.find(part), std::string::npos) << out;
  EXPECT_NE(out.find("1 errors"), std::string::npos) << out;
  EXPECT_NE(out.find("C_GenerateRandom"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

TEST(MechClients, PyKcs11BuffersDecryptionAndSessions) {
  if (std::string(P11_CLIENT_RUNTIME).find("tsan") != std::string::npos)
    GTEST_SKIP() << "CPython does not run under ThreadSanitizer";
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  const std::string dir = home.root();
  ASSERT_EQ(
      mw::testing::support::Shell("cd '" + dir + "' && openssl x509 -inform DER -in '" +
                                  CertDir(home, 0) + "/sign.cer' -pubkey -noout > pub.pem && " +
                                  "openssl x509 -inform DER -in '" + CertDir(home, 0) +
                                  "/enc.cer' -pubkey -noout > encpub.pem && "
                                  "printf 'secret text' > plain.bin && openssl pkeyutl -encrypt "
                                  "-pubin -inkey encpub.pem -in plain.bin -out cipher.bin")
          .first,
      0);
  auto [rc, out] = mw::testing::support::Shell(
      home.ClientEnv() + "/usr/bin/python3 '" P11_PYKCS11_MECH_TEST "' '" P11_MODULE "' '" + dir +
      "' " + objects::SignId(DeviceName(0)) + " " + objects::EncId(DeviceName(0)));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("OK"), std::string::npos) << out;
}

}  // namespace
}  // namespace p11::tests
