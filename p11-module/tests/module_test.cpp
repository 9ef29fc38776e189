// The module as a client loads it: its function list, slots, sessions and logins, the rescans
// and the soft-device entries, against temporary stores.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>

#include "p11-module/tests/p11_test_support.h"
#include "platform/registry.h"

namespace p11::tests {
namespace {

namespace fs = std::filesystem;

TEST(ModuleFront, FunctionListInfoAndTheEntriesThatNeverWork) {
  ModuleHome home;
  LoadedModule m;
  ASSERT_TRUE(m.handle());
  EXPECT_EQ(m->version.major, 2);
  EXPECT_EQ(m->version.minor, 20);
  // Every entry is the export of its name, in the standard's order, then the module's two.
  const char* names[] = {"C_Initialize",
                         "C_Finalize",
                         "C_GetInfo",
                         "C_GetFunctionList",
                         "C_GetSlotList",
                         "C_GetSlotInfo",
                         "C_GetTokenInfo",
                         "C_GetMechanismList",
                         "C_GetMechanismInfo",
                         "C_InitToken",
                         "C_InitPIN",
                         "C_SetPIN",
                         "C_OpenSession",
                         "C_CloseSession",
                         "C_CloseAllSessions",
                         "C_GetSessionInfo",
                         "C_GetOperationState",
                         "C_SetOperationState",
                         "C_Login",
                         "C_Logout",
                         "C_CreateObject",
                         "C_CopyObject",
                         "C_DestroyObject",
                         "C_GetObjectSize",
                         "C_GetAttributeValue",
                         "C_SetAttributeValue",
                         "C_FindObjectsInit",
                         "C_FindObjects",
                         "C_FindObjectsFinal",
                         "C_EncryptInit",
                         "C_Encrypt",
                         "C_EncryptUpdate",
                         "C_EncryptFinal",
                         "C_DecryptInit",
                         "C_Decrypt",
                         "C_DecryptUpdate",
                         "C_DecryptFinal",
                         "C_DigestInit",
                         "C_Digest",
                         "C_DigestUpdate",
                         "C_DigestKey",
                         "C_DigestFinal",
                         "C_SignInit",
                         "C_Sign",
                         "C_SignUpdate",
                         "C_SignFinal",
                         "C_SignRecoverInit",
                         "C_SignRecover",
                         "C_VerifyInit",
                         "C_Verify",
                         "C_VerifyUpdate",
                         "C_VerifyFinal",
                         "C_VerifyRecoverInit",
                         "C_VerifyRecover",
                         "C_DigestEncryptUpdate",
                         "C_DecryptDigestUpdate",
                         "C_SignEncryptUpdate",
                         "C_DecryptVerifyUpdate",
                         "C_GenerateKey",
                         "C_GenerateKeyPair",
                         "C_WrapKey",
                         "C_UnwrapKey",
                         "C_DeriveKey",
                         "C_SeedRandom",
                         "C_GenerateRandom",
                         "C_GetFunctionStatus",
                         "C_CancelFunction",
                         "C_WaitForSlotEvent",
                         "C_CreateSoftDevice",
                         "C_RemoveEmptySoftDevice"};
  static_assert(std::size(names) == 70);
  auto* entries = reinterpret_cast<void* const*>(&m->C_Initialize);
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(entries[i], ::dlsym(m.handle(), names[i])) << i + 1 << " " << names[i];
  EXPECT_EQ(reinterpret_cast<void*>(m.all()->C_CreateSoftDevice), entries[68]);
  EXPECT_EQ(reinterpret_cast<void*>(m.all()->C_RemoveEmptySoftDevice), entries[69]);

  CK_INFO info{};
  ASSERT_EQ(m->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(Text(info.manufacturerID, 32), Padded("Zavro", 32));
  EXPECT_EQ(Text(info.libraryDescription, 32), Padded("Zavro ri2v11 module.", 32));
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 20);
  EXPECT_EQ(info.libraryVersion.major, 1);
  EXPECT_EQ(info.libraryVersion.minor, 0);
  EXPECT_EQ(info.flags, 0u);

  CK_SLOT_ID slot = 0;
  for (CK_FLAGS flags : {CK_FLAGS{0}, CKF_DONT_BLOCK})
    EXPECT_EQ(m->C_WaitForSlotEvent(flags, &slot, nullptr), CKR_FUNCTION_CANCELED);
  EXPECT_EQ(m->C_GenerateRandom(0, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(m->C_SignRecover(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST(ModuleFront, ThreeDevicesAreSlotsOneToThreeWithTheirTokens) {
  ModuleHome home;
  for (int i = 0; i < 3; ++i) home.AddDevice(i);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(m.Slots(), (std::vector<CK_SLOT_ID>{1, 2, 3}));
  EXPECT_EQ(m.Slots(false).size(), 16u);

  CK_SLOT_INFO si{};
  ASSERT_EQ(m->C_GetSlotInfo(1, &si), CKR_OK);
  EXPECT_EQ(Text(si.slotDescription, 64), Padded("Zavro ri2v11 slot 1", 64));
  EXPECT_EQ(Text(si.manufacturerID, 32), Padded("Zavro", 32));
  EXPECT_EQ(si.flags, 7u);
  EXPECT_EQ(si.hardwareVersion.major, 1);
  ASSERT_EQ(m->C_GetSlotInfo(4, &si), CKR_OK);
  EXPECT_EQ(si.flags, 6u);
  EXPECT_EQ(m->C_GetSlotInfo(0, &si), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(m->C_GetSlotInfo(17, &si), CKR_SLOT_ID_INVALID);

  CK_TOKEN_INFO ti{};
  ASSERT_EQ(m->C_GetTokenInfo(2, &ti), CKR_OK);
  EXPECT_EQ(Text(ti.label, 32), Padded("KelmoCA数字证书SM2证书", 32));
  EXPECT_EQ(Text(ti.manufacturerID, 32), Padded("zavro", 32));
  EXPECT_EQ(Text(ti.model, 16), std::string(16, ' '));
  EXPECT_EQ(Text(ti.serialNumber, 16), std::string(16, ' '));
  EXPECT_EQ(ti.flags, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED);
  EXPECT_EQ(ti.ulMinPinLen, 6u);
  EXPECT_EQ(ti.ulMaxPinLen, 32u);
  EXPECT_EQ(ti.ulMaxSessionCount, 16u);
  EXPECT_EQ(ti.ulFreePrivateMemory, 6u);
  EXPECT_EQ(m->C_GetTokenInfo(4, &ti), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(m->C_InitToken(2, nullptr, 0, nullptr), CKR_OK);
  EXPECT_EQ(m->C_InitToken(4, nullptr, 0, nullptr), CKR_DEVICE_ERROR);

  m.Open(2);
  m.Open(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(m->C_GetTokenInfo(2, &ti), CKR_OK);
    EXPECT_EQ(ti.ulSessionCount, 2u);
    EXPECT_EQ(ti.ulRwSessionCount, 2u);
  }
}

TEST(ModuleFront, SessionHandlesStatesAndLogins) {
  ModuleHome home;
  for (int i = 0; i < 3; ++i) home.AddDevice(i);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE a = m.Open(1), b = m.Open(1);
  EXPECT_EQ(a, 1024u);
  EXPECT_EQ(b, 1025u);
  EXPECT_EQ(m.Open(3), 3072u);
  CK_SESSION_INFO info{};
  for (CK_SESSION_HANDLE bad : {CK_SESSION_HANDLE{1023}, CK_SESSION_HANDLE{17408},
                                CK_SESSION_HANDLE{1026}, CK_SESSION_HANDLE{0}})
    EXPECT_EQ(m->C_GetSessionInfo(bad, &info), CKR_SESSION_HANDLE_INVALID) << bad;
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(m->C_OpenSession(17, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);

  ASSERT_EQ(m->C_GetSessionInfo(a, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 1u);
  EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);

  // An empty slot opens sessions, whose token calls find no token.
  CK_SESSION_HANDLE empty = m.Open(5);
  EXPECT_EQ(empty, 5u * 1024);
  EXPECT_EQ(m.Login(empty, "640917"), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(m->C_Logout(empty), CKR_TOKEN_NOT_PRESENT);

  EXPECT_EQ(m.Login(a, "640917", 3), CKR_USER_TYPE_INVALID);
  EXPECT_EQ(m->C_Logout(a), CKR_USER_NOT_LOGGED_IN);
  // SO: the whole PIN, this session only.
  EXPECT_EQ(m.Login(a, "64091", CKU_SO), CKR_PIN_INCORRECT);
  ASSERT_EQ(m.Login(a, "640917", CKU_SO), CKR_OK);
  EXPECT_EQ(m.State(a), CKS_RW_SO_FUNCTIONS);
  EXPECT_EQ(m.State(b), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(m.Login(a, "640917"), CKR_USER_ALREADY_LOGGED_IN);
  ASSERT_EQ(m->C_Logout(a), CKR_OK);
  // A user: every session of the slot, and the sessions opened after.
  ASSERT_EQ(m.Login(b, "640917"), CKR_OK);
  EXPECT_EQ(m.State(a), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(m.Login(a, "640917"), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_EQ(m.Login(a, "640917", CKU_CONTEXT_SPECIFIC), CKR_USER_ALREADY_LOGGED_IN);
  CK_SESSION_HANDLE c = m.Open(1);
  EXPECT_EQ(m.State(c), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(m.State(m.Open(3)), CKS_RW_PUBLIC_SESSION);
  ASSERT_EQ(m->C_Logout(c), CKR_OK);
  EXPECT_EQ(m.State(a), CKS_RW_PUBLIC_SESSION);

  ASSERT_EQ(m->C_CloseSession(b), CKR_OK);
  EXPECT_EQ(m->C_CloseSession(b), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(m.Open(1), b);  // the first free entry again
  ASSERT_EQ(m->C_CloseAllSessions(1), CKR_OK);
  EXPECT_EQ(m->C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);

  // A second initialisation starts afresh.
  CK_SESSION_HANDLE kept = m.Open(2);
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(m->C_GetSessionInfo(kept, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(m->C_GetSessionInfo(empty, &info), CKR_SESSION_HANDLE_INVALID);
  kept = m.Open(2);
  ASSERT_EQ(m->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(m->C_GetSessionInfo(kept, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST(ModuleFront, NewPinsHoldingAZeroByteAreRefusedAndTheTokenStaysAsItWas) {
  ModuleHome home;
  home.AddDevice(0);
  home.GiveKeyStore(0);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE user = m.Open(1);
  const std::string old = "640917";
  // The C slip (sizeof of a literal) and a zero byte inside.
  for (const std::string& pin : {std::string("55556666", 9), std::string("5555\0"
                                                                         "6666",
                                                                         9)}) {
    SCOPED_TRACE(pin.find('\0'));
    auto bytes = [](const std::string& s) {
      return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s.data()));
    };
    EXPECT_EQ(m->C_SetPIN(user, bytes(old), old.size(), bytes(pin), pin.size()), CKR_PIN_INVALID);
    CK_SESSION_HANDLE so = m.Open(1);
    ASSERT_EQ(m.Login(so, old, CKU_SO), CKR_OK);
    EXPECT_EQ(m->C_InitPIN(so, bytes(pin), pin.size()), CKR_PIN_INVALID);
    EXPECT_EQ(m->C_SetPIN(so, bytes(old), old.size(), bytes(pin), pin.size()), CKR_PIN_INVALID);
    ASSERT_EQ(m->C_CloseSession(so), CKR_OK);
  }
  const auto plain = store::test::ReadDevicePlain(home.store(), DeviceName(0), kMask);
  EXPECT_EQ(store::test::TextOf(plain, 1), old);
  EXPECT_EQ(store::test::TextOf(plain, 2), old);
  EXPECT_EQ(store::test::TriesOf(plain), 6u);
  EXPECT_TRUE(store::test::KeyStoreOpens(
      home.store() + "/" + DeviceName(0) + "/Certificate/sign.pfx", old));
  EXPECT_EQ(m.Login(user, old), CKR_OK);
  ASSERT_EQ(m->C_Logout(user), CKR_OK);
  EXPECT_EQ(m.Login(user, old, CKU_SO), CKR_OK);
}

TEST(ModuleFront, ARescanKeepsTheSlotsOfDevicesStillThere) {
  ModuleHome home;
  for (int i = 0; i < 3; ++i) home.AddDevice(i);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE first = m.Open(1), second = m.Open(2), empty = m.Open(4);
  ASSERT_EQ(m.Login(second, "640917"), CKR_OK);

  fs::remove_all(home.store() + "/" + DeviceName(0));
  EXPECT_EQ(m.Slots(), (std::vector<CK_SLOT_ID>{2, 3}));
  CK_SESSION_INFO info{};
  EXPECT_EQ(m->C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(m->C_GetSessionInfo(second, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(m->C_GetSessionInfo(empty, &info), CKR_OK);

  // New devices take the free slots, lowest first; a slot's sessions of before go.
  home.AddDevice(7);
  home.AddDevice(8);
  EXPECT_EQ(m.Slots(), (std::vector<CK_SLOT_ID>{1, 2, 3, 4}));
  EXPECT_EQ(m->C_GetSessionInfo(empty, &info), CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(m->C_GetSessionInfo(second, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  // A device whose record turns invalid leaves its slot.
  store::test::WriteBytes(home.store() + "/" + DeviceName(1) + "/DeviceInfo.bin",
                          std::vector<uint8_t>(144));
  EXPECT_EQ(m.Slots(), (std::vector<CK_SLOT_ID>{1, 3, 4}));
  EXPECT_EQ(m->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST(ModuleFront, SixteenSlotsAndTheSeventeenthDeviceIsLogged) {
  ModuleHome home;
  for (int i = 0; i < 17; ++i) home.AddDevice(i);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(m.Slots().size(), 16u);
  std::string log = home.Log();
  EXPECT_NE(log.find("Load ZavroRI2V11.so\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AddToSlotMgr: RET: 0\n"), std::string::npos);
  EXPECT_NE(log.find("AddToSlotMgr: RET: 5\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(home.logFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The last device is the one left out.
  CK_SESSION_HANDLE s = m.Open(16);
  fs::remove_all(home.store() + "/" + DeviceName(0));
  EXPECT_EQ(m.Slots().size(), 16u);
  CK_SESSION_INFO info{};
  EXPECT_EQ(m->C_GetSessionInfo(s, &info), CKR_OK);
}

TEST(ModuleFront, SoftDevicesAreMadeAndTheEmptyOnesGoAtTheNextStart) {
  ModuleHome home;
  auto reg = platform::registry::Key::CreateOrOpen(platform::registry::Hive::CurrentUser,
                                                   front::kSettingsKey);
  ASSERT_TRUE(reg);
  ASSERT_TRUE(reg->SetString("DefaultUserPin", "24681357"));
  LoadedModule m;
  char name[64] = {};
  CK_ULONG len = 0;
  ASSERT_EQ(m.all()->C_CreateSoftDevice(name, &len), CKR_OK);
  EXPECT_EQ(len, 36u);
  EXPECT_EQ(std::strlen(name), 36u);
  EXPECT_EQ(m.all()->C_CreateSoftDevice(nullptr, &len), 0x80004005u);
  auto plain = store::test::ReadDevicePlain(home.store(), name, kMask);
  EXPECT_EQ(store::test::TextOf(plain, 1), "24681357");
  EXPECT_EQ(store::test::TextOf(plain, 2), "640917");
  EXPECT_EQ(store::test::TriesOf(plain), 6u);
  // A device seen before the next start.
  EXPECT_EQ(m.Slots().size(), 1u);

  home.AddDevice(1);
  home.GiveKeyStore(1);
  fs::create_directories(home.root() + "/outside");
  fs::create_directory_symlink(home.root() + "/outside", home.store() + "/" + DeviceName(2));
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EXPECT_FALSE(fs::exists(home.store() + "/" + name));
  EXPECT_TRUE(fs::exists(home.store() + "/" + DeviceName(1)));
  EXPECT_TRUE(fs::exists(home.root() + "/outside"));
  EXPECT_EQ(m.Slots(), (std::vector<CK_SLOT_ID>{1}));
  ASSERT_EQ(m.all()->C_CreateSoftDevice(name, &len), CKR_OK);
  EXPECT_EQ(m.all()->C_RemoveEmptySoftDevice(), CKR_OK);
  EXPECT_FALSE(fs::exists(home.store() + "/" + name));
}

TEST(ModuleFront, TheKeyMaskSettingChangesEveryDeviceKey) {
  ModuleHome home;
  home.AddDevice(0);
  store::test::Mask other{};
  other[0] = 1;
  ASSERT_TRUE(store::test::WriteDevice(home.store(), DeviceName(1), other));
  home.GiveKeyStore(1);
  auto reg = platform::registry::Key::CreateOrOpen(platform::registry::Hive::LocalMachine,
                                                   front::kSettingsKey);
  ASSERT_TRUE(reg);
  ASSERT_TRUE(reg->SetString("DeviceKeyMask", "01" + std::string(62, '0')));
  ASSERT_TRUE(reg->SetString("LogFile", home.root() + "/p11.log"));
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE s = m.Open(1);
  ASSERT_EQ(m.Slots().size(), 1u);
  EXPECT_EQ(m.Login(s, "640917"), CKR_OK);
  EXPECT_TRUE(fs::exists(home.root() + "/p11.log"));
}

TEST(ModuleFront, TheHostsOwnEllipticCurveSignaturesStayStandard) {
  ModuleHome home;
  home.AddDevice(0);
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  const std::string data = "signed after C_Initialize";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  ASSERT_EQ(
      EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      1);
  std::vector<uint8_t> sig(n);
  ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const uint8_t*>(data.data()),
                           data.size()),
            1);
  sig.resize(n);
  EVP_MD_CTX_free(ctx);
  const std::string dir = home.root();
  FILE* f = std::fopen((dir + "/pub.pem").c_str(), "w");
  PEM_write_PUBKEY(f, key);
  std::fclose(f);
  EVP_PKEY_free(key);
  store::test::WriteBytes(dir + "/sig", sig);
  store::test::WriteBytes(dir + "/signed", {data.begin(), data.end()});
  auto [rc, out] =
      mw::testing::support::Shell("openssl dgst -sha256 -verify '" + dir +
                                  "/pub.pem' -signature '" + dir + "/sig' '" + dir + "/signed'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

}  // namespace
}  // namespace p11::tests
