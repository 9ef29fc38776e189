#include "p11-module/store/soft_device_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "p11-module/store/device_files_test_support.h"
#include "p11-module/store/device_record.h"
#include "testing/support/test_env.h"

namespace p11::store {
namespace {

namespace fs = std::filesystem;
using test::Mask;

constexpr Mask kMask = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::string kDev = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff";

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : root_(mw::testing::support::MakeTestDir("p11store")), storeDir_(root_ + "/store") {
    StoreSettings s;
    s.path = storeDir_;
    s.mask = kMask;
    store_.emplace(s);
  }
  std::string Cert(const std::string& name = kDev) {
    return storeDir_ + "/" + name + "/Certificate";
  }
  // A device with a key store from openssl under the user PIN.
  void DeviceWithKeyStore(const std::string& options = "-keypbe PBE-SHA1-3DES -macalg sha1") {
    ASSERT_TRUE(test::WriteDevice(storeDir_, kDev, kMask, test::RecordSpec{.userPin = "11223344"}));
    fs::create_directories(Cert());
    ASSERT_TRUE(test::MakeKeyStore(Cert(), "sign.pfx", "11223344", options));
    fs::copy_file(Cert() + "/cert.der", Cert() + "/sign.cer");
  }
  uint32_t DiskTries(const std::string& name = kDev) {
    return test::TriesOf(test::ReadDevicePlain(storeDir_, name, kMask));
  }

  std::string root_, storeDir_;
  std::optional<SoftDeviceStore> store_;
};

TEST_F(StoreTest, RecordsOfOpensslAreReadAndOnlyValidOnesListed) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as written", [](auto&) {}, true},
      {"one bit flipped", [](auto& b) { b[40] ^= 0x01; }, false},
      {"hash changed", [](auto& b) { b[140] ^= 0x80; }, false},
      {"128 bytes", [](auto& b) { b.resize(128); }, false},
      {"160 bytes", [](auto& b) { b.resize(160, 0); }, false},
  };
  const Mask wrong = {};
  int i = 0;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    std::string name = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(i++);
    auto plain = test::PlainRecord({});
    ASSERT_TRUE(test::WriteDevice(storeDir_, name, kMask, plain, c.change)) << c.what;
    if (c.valid) expected.push_back(name);
  }
  // Texts and counters that are out of bounds, though sealed correctly.
  struct Plain {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Plain plains[] = {
      {"label NUL at 0", [](auto& p) { p[0] = 0; }},
      {"user PIN NUL at 33",
       [](auto& p) {
         std::fill(p.begin() + 36, p.begin() + 69, 'x');
         p[36 + 33] = 0;
       }},
      {"SO PIN without NUL", [](auto& p) { std::fill(p.begin() + 72, p.begin() + 108, 'x'); }},
      {"tries 7", [](auto& p) { p[108] = 7; }},
  };
  for (const auto& c : plains) {
    std::string name = "bbbbbbbb-0000-4000-8000-00000000000" + std::to_string(i++);
    auto plain = test::PlainRecord({});
    c.change(plain);
    ASSERT_TRUE(test::WriteDevice(storeDir_, name, kMask, plain)) << c.what;
  }
  // One bit of the file itself flipped.
  const std::string flipped = "eeeeeeee-0000-4000-8000-000000000000";
  ASSERT_TRUE(test::WriteDevice(storeDir_, flipped, kMask, {}));
  auto file = test::ReadBytes(storeDir_ + "/" + flipped + "/DeviceInfo.bin");
  file[100] ^= 0x10;
  test::WriteBytes(storeDir_ + "/" + flipped + "/DeviceInfo.bin", file);
  // A valid record under another mask, a name that is no UUID, a plain file, a link.
  ASSERT_TRUE(test::WriteDevice(storeDir_, "cccccccc-0000-4000-8000-000000000000", wrong, {}));
  ASSERT_TRUE(test::WriteDevice(storeDir_, "not-a-uuid", kMask, {}));
  test::WriteBytes(storeDir_ + "/dddddddd-0000-4000-8000-000000000000", {1, 2, 3});
  ASSERT_TRUE(test::WriteDevice(root_ + "/elsewhere", kDev, kMask, {}));
  fs::create_directory_symlink(root_ + "/elsewhere/" + kDev, storeDir_ + "/" + kDev);

  EXPECT_EQ(store_->ListDevices(), expected);
}

TEST_F(StoreTest, SealedRecordsDecryptWithOpensslAndCarryTheirHash) {
  DeviceInfoRecord r = NewDeviceRecord("12345678", "87654321");
  r.tries = 4;
  auto sealed = SealDeviceRecord(r, DeriveDeviceKey(kDev, kMask));
  ASSERT_TRUE(sealed);
  fs::create_directories(storeDir_ + "/" + kDev);
  test::WriteBytes(storeDir_ + "/" + kDev + "/DeviceInfo.bin", *sealed);
  auto plain = test::ReadDevicePlain(storeDir_, kDev, kMask);
  ASSERT_EQ(plain.size(), 144u);
  EXPECT_EQ(test::TextOf(plain, 0), std::string(kDeviceLabel));
  EXPECT_EQ(test::TextOf(plain, 1), "12345678");
  EXPECT_EQ(test::TextOf(plain, 2), "87654321");
  EXPECT_EQ(test::TriesOf(plain), 4u);
  test::WriteBytes(root_ + "/head", {plain.begin(), plain.begin() + 112});
  EXPECT_EQ(test::Sha256sum(root_ + "/head"),
            std::vector<uint8_t>(plain.begin() + 112, plain.end()));
  // The filler is random: two seals of one record differ.
  EXPECT_NE(*SealDeviceRecord(r, DeriveDeviceKey(kDev, kMask)), *sealed);
}

TEST_F(StoreTest, TheCounterFallsOnEveryWrongPinAndLocks) {
  ASSERT_TRUE(test::WriteDevice(storeDir_, kDev, kMask, test::RecordSpec{.userPin = "11223344"}));
  auto out = store_->VerifyUserPin(kDev, "00000000");
  EXPECT_EQ(out.rv, CKR_PIN_INCORRECT);
  EXPECT_EQ(out.tries, 5u);
  EXPECT_EQ(DiskTries(), 5u);
  EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").tries, 6u);
  EXPECT_EQ(DiskTries(), 6u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(store_->VerifyUserPin(kDev, "0000000").rv, CKR_PIN_INCORRECT);
  out = store_->VerifyUserPin(kDev, "0000000");
  EXPECT_EQ(out.rv, CKR_PIN_LOCKED);
  EXPECT_EQ(out.tries, 0u);
  EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").rv, CKR_PIN_LOCKED);
  EXPECT_EQ(DiskTries(), 0u);
  // The SO resets the counter and sets a PIN; a device without a key store fails the change
  // after the reset.
  EXPECT_EQ(store_->InitUserPin(kDev, "99999999").rv, CKR_FUNCTION_FAILED);
  EXPECT_EQ(DiskTries(), 6u);
  EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").rv, CKR_OK);
  // A record that cannot be stored fails the check before any comparison.
  ::chmod((storeDir_ + "/" + kDev).c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").rv, CKR_DEVICE_ERROR);
  }
  ::chmod((storeDir_ + "/" + kDev).c_str(), 0700);
  EXPECT_EQ(store_->VerifyUserPin("ffffffff-0000-4000-8000-000000000000", "11223344").rv,
            CKR_DEVICE_ERROR);
}

TEST_F(StoreTest, APinChangeReencryptsTheKeyStoreAndKeepsTheOldPinOnFailure) {
  // Without a key store nothing changes.
  ASSERT_TRUE(test::WriteDevice(storeDir_, kDev, kMask,
                                test::RecordSpec{.userPin = "11223344", .tries = 4}));
  EXPECT_EQ(store_->ChangeUserPin(kDev, "11223344", "55667788").rv, CKR_FUNCTION_FAILED);
  EXPECT_EQ(DiskTries(), 4u);
  EXPECT_EQ(test::TextOf(test::ReadDevicePlain(storeDir_, kDev, kMask), 1), "11223344");
  EXPECT_EQ(store_->ChangeUserPin(kDev, "1122334", "55667788").tries, 3u);

  // Stores as OpenSSL writes them by default (PBES2 everywhere) and with the 3DES bags.
  for (std::string options :
       {"", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -iter 2048",
        "-keysig -keypbe PBE-SHA1-3DES -macalg sha1 -iter 2048"}) {
    SCOPED_TRACE(options);
    fs::remove_all(storeDir_ + "/" + kDev);
    DeviceWithKeyStore(options);
    auto out = store_->ChangeUserPin(kDev, "11223344", "55667788");
    EXPECT_EQ(out.rv, CKR_OK);
    EXPECT_EQ(out.tries, 6u);
    EXPECT_TRUE(test::KeyStoreOpens(Cert() + "/sign.pfx", "55667788"));
    EXPECT_FALSE(test::KeyStoreOpens(Cert() + "/sign.pfx", "11223344"));
    EXPECT_EQ(store_->VerifyUserPin(kDev, "55667788").rv, CKR_OK);
    EXPECT_FALSE(fs::exists(Cert() + "/sign.pfx.new"));
    // The key and its usage survive the change.
    auto [rc, text] = mw::testing::support::Shell("openssl pkcs12 -in '" + Cert() +
                                                  "/sign.pfx' -passin pass:55667788 -nodes -info");
    EXPECT_NE(text.find("BEGIN PRIVATE KEY"), std::string::npos) << text;
    if (options.find("-keysig") != std::string::npos) {
      EXPECT_NE(text.find("X509v3 Key Usage: 80"), std::string::npos) << text;
    }
  }
  // A key store that does not take the old PIN stays as it is.
  fs::remove_all(storeDir_ + "/" + kDev);
  DeviceWithKeyStore();
  ASSERT_TRUE(test::MakeKeyStore(Cert(), "sign.pfx", "otherpin"));
  EXPECT_EQ(store_->ChangeUserPin(kDev, "11223344", "55667788").rv, CKR_FUNCTION_FAILED);
  EXPECT_TRUE(test::KeyStoreOpens(Cert() + "/sign.pfx", "otherpin"));
  EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").rv, CKR_OK);
}

TEST_F(StoreTest, AWaitingKeyStoreIsKeptOnlyWhenTheRecordNamesItsPin) {
  DeviceWithKeyStore();
  // Left by a change that ended before its record: under a PIN the record does not name.
  ASSERT_TRUE(test::MakeKeyStore(Cert(), "sign.pfx.new", "55667788"));
  test::WriteBytes(Cert() + "/.sign.pfx.new.123.tmp", {1});
  test::WriteBytes(storeDir_ + "/" + kDev + "/.DeviceInfo.bin.456.tmp", {1});
  EXPECT_EQ(store_->VerifyUserPin(kDev, "11223344").rv, CKR_OK);
  EXPECT_FALSE(fs::exists(Cert() + "/sign.pfx.new"));
  EXPECT_FALSE(fs::exists(Cert() + "/.sign.pfx.new.123.tmp"));
  EXPECT_FALSE(fs::exists(storeDir_ + "/" + kDev + "/.DeviceInfo.bin.456.tmp"));
  EXPECT_TRUE(test::KeyStoreOpens(Cert() + "/sign.pfx", "11223344"));
  // Left by one that ended after its record: it completes.
  ASSERT_TRUE(test::MakeKeyStore(Cert(), "sign.pfx.new", "11223344"));
  auto fresh = test::ReadBytes(Cert() + "/sign.pfx.new");
  EXPECT_EQ(store_->VerifySoPin(kDev, "640917"), CKR_OK);
  EXPECT_FALSE(fs::exists(Cert() + "/sign.pfx.new"));
  EXPECT_EQ(test::ReadBytes(Cert() + "/sign.pfx"), fresh);
}

TEST_F(StoreTest, TheSoPinChangesAndIsComparedWhole) {
  ASSERT_TRUE(test::WriteDevice(storeDir_, kDev, kMask, {}));
  EXPECT_EQ(store_->VerifySoPin(kDev, "64091"), CKR_PIN_INCORRECT);
  EXPECT_EQ(store_->VerifySoPin(kDev, "6409170"), CKR_PIN_INCORRECT);
  EXPECT_EQ(store_->ChangeSoPin(kDev, "111111", "22222222"), CKR_PIN_INCORRECT);
  EXPECT_EQ(store_->ChangeSoPin(kDev, "640917", "22222222"), CKR_OK);
  EXPECT_EQ(store_->VerifySoPin(kDev, "22222222"), CKR_OK);
  auto plain = test::ReadDevicePlain(storeDir_, kDev, kMask);
  EXPECT_EQ(test::TextOf(plain, 2), "22222222");
  EXPECT_EQ(test::TextOf(plain, 1), "640917");
}

TEST_F(StoreTest, OnlyUuidFoldersWithoutKeyMaterialAreRemovedAndNoLinkIsFollowed) {
  auto fresh = store_->CreateDevice();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(IsUuidName(*fresh));
  struct stat st {};
  ASSERT_EQ(::stat((storeDir_ + "/" + *fresh + "/DeviceInfo.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(storeDir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto plain = test::ReadDevicePlain(storeDir_, *fresh, kMask);
  EXPECT_EQ(test::TextOf(plain, 0), std::string(kDeviceLabel));
  EXPECT_EQ(test::TextOf(plain, 1), "640917");
  EXPECT_EQ(test::TriesOf(plain), 6u);

  DeviceWithKeyStore();  // kept
  const std::string halfName = "11111111-2222-4333-8444-555555555555";
  const std::string linkedName = "66666666-2222-4333-8444-555555555555";
  const std::string certLinkName = "77777777-2222-4333-8444-555555555555";
  ASSERT_TRUE(test::WriteDevice(storeDir_, halfName, kMask, {}));  // a key store, no certificate
  fs::create_directories(Cert(halfName));
  test::WriteBytes(Cert(halfName) + "/sign.pfx", {1});
  // Outside the store: what links point at stays.
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside + "/Certificate");
  test::WriteBytes(outside + "/keep", {1});
  fs::create_directory_symlink(outside, storeDir_ + "/" + linkedName);
  ASSERT_TRUE(test::WriteDevice(storeDir_, certLinkName, kMask, {}));
  fs::create_directory_symlink(outside + "/Certificate", Cert(certLinkName));
  fs::create_directories(storeDir_ + "/not-a-uuid");

  store_->RemoveEmptyDevices();
  EXPECT_FALSE(fs::exists(storeDir_ + "/" + *fresh));
  EXPECT_FALSE(fs::exists(storeDir_ + "/" + halfName));
  EXPECT_FALSE(fs::exists(storeDir_ + "/" + certLinkName));
  EXPECT_TRUE(fs::exists(Cert() + "/sign.pfx"));
  EXPECT_TRUE(fs::is_symlink(storeDir_ + "/" + linkedName));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  EXPECT_TRUE(fs::exists(outside + "/Certificate"));
  EXPECT_TRUE(fs::exists(storeDir_ + "/not-a-uuid"));
}

}  // namespace
}  // namespace p11::store
