// The operations' answers through the loaded module, where no outside client reaches them:
// the order of the checks, the lengths asked for, and the RSA and symmetric paths that end
// at the SKF back end.

#include "p11-module/objects/slot_objects.h"
#include "p11-module/tests/objects_test_support.h"

namespace p11::tests {
namespace {

class MechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddTwoKeyDevice(home_, 0, &keys_);
    m_ = std::make_unique<LoadedModule>();
    ASSERT_EQ((*m_)->C_Initialize(nullptr), CKR_OK);
    s_ = m_->Open(1);
    ASSERT_EQ(m_->Login(s_, "640917"), CKR_OK);
    const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    const std::string id = objects::SignId(DeviceName(0));
    auto found = FindAll(*m_, s_, {Attr(CKA_CLASS, cls), Attr(CKA_ID, id)});
    ASSERT_EQ(found.size(), 1u);
    key_ = found[0];
  }
  const LoadedModule& m() { return *m_; }

  ModuleHome home_;
  DeviceKeys keys_;
  std::unique_ptr<LoadedModule> m_;
  CK_SESSION_HANDLE s_ = 0;
  CK_OBJECT_HANDLE key_ = 0;
};

TEST_F(MechTest, DigestLengthsAndTheActiveDigest) {
  CK_ULONG n = 5;
  EXPECT_EQ(m()->C_GetMechanismList(1, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m()->C_GetMechanismList(17, nullptr, &n), CKR_SLOT_ID_INVALID);

  CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
  CK_BYTE abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(m()->C_DigestInit(s_, &sha), CKR_OK);
  EXPECT_EQ(m()->C_DigestInit(s_, &sha), CKR_OPERATION_ACTIVE);
  CK_ULONG len = 0;
  EXPECT_EQ(m()->C_Digest(s_, abc, 3, nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 32u);
  Bytes out(32);
  EXPECT_EQ(m()->C_Digest(s_, abc, 3, out.data(), &len), CKR_OK);
  const Bytes want = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                      0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                      0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(out, want);
  EXPECT_EQ(m()->C_DigestUpdate(s_, abc, 3), CKR_OPERATION_NOT_INITIALIZED);
  CK_MECHANISM sha224{CKM_SHA224, nullptr, 0};
  EXPECT_EQ(m()->C_DigestInit(s_, &sha224), CKR_MECHANISM_INVALID);
}

TEST_F(MechTest, SignatureLengthsAndVerification) {
  CK_MECHANISM sm2{0x80020101, nullptr, 0};
  CK_BYTE data[] = {'h', 'i'};
  ASSERT_EQ(m()->C_SignInit(s_, &sm2, key_), CKR_OK);
  EXPECT_EQ(m()->C_SignInit(s_, &sm2, key_), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(m()->C_SignUpdate(s_, data, 2), CKR_OK);
  CK_ULONG len = 0;
  EXPECT_EQ(m()->C_SignFinal(s_, nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 72u);
  Bytes sig(72);
  len = 10;
  EXPECT_EQ(m()->C_SignFinal(s_, sig.data(), &len), CKR_BUFFER_TOO_SMALL);
  EXPECT_GE(len, 70u);
  EXPECT_EQ(m()->C_SignFinal(s_, sig.data(), &len), CKR_OK);
  sig.resize(len);
  EXPECT_EQ(m()->C_SignFinal(s_, sig.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

  ASSERT_EQ(m()->C_VerifyInit(s_, &sm2, key_), CKR_OK);
  EXPECT_EQ(m()->C_Verify(s_, data, 2, sig.data(), len), CKR_OK);
  ASSERT_EQ(m()->C_VerifyInit(s_, &sm2, key_), CKR_OK);
  sig[10] ^= 1;
  EXPECT_EQ(m()->C_Verify(s_, data, 2, sig.data(), len), CKR_SIGNATURE_INVALID);

  // RSA goes to an SKF container that no session has: signing and verifying alike.
  for (bool verify : {false, true}) {
    CK_MECHANISM rsa{CKM_SHA1_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(verify ? m()->C_VerifyInit(s_, &rsa, key_) : m()->C_SignInit(s_, &rsa, key_), CKR_OK);
    CK_ULONG n = sig.size();
    EXPECT_EQ(verify ? m()->C_Verify(s_, data, 2, sig.data(), n)
                     : m()->C_Sign(s_, data, 2, sig.data(), &n),
              CKR_ARGUMENTS_BAD);
  }
  CK_MECHANISM other{CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(m()->C_SignInit(s_, &other, key_), CKR_MECHANISM_INVALID);
  EXPECT_EQ(m()->C_SignInit(s_, &sm2, 9999), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(MechTest, TheKeyStoresKeysSignAndDecryptOnlyAfterALogin) {
  const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  const std::string encId = objects::EncId(DeviceName(0));
  auto enc = FindAll(m(), s_, {Attr(CKA_CLASS, cls), Attr(CKA_ID, encId)});
  ASSERT_EQ(enc.size(), 1u);
  CK_MECHANISM sm2{0x80020101, nullptr, 0}, decrypt{0x80020100, nullptr, 0};
  for (bool loggedIn : {false, true}) {
    SCOPED_TRACE(loggedIn);
    if (loggedIn) {
      ASSERT_EQ(m().Login(s_, "640917"), CKR_OK);
    } else {
      ASSERT_EQ(m()->C_Logout(s_), CKR_OK);
    }
    const CK_RV want = loggedIn ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
    EXPECT_EQ(m()->C_SignInit(s_, &sm2, key_), want);
    EXPECT_EQ(m()->C_DecryptInit(s_, &decrypt, enc[0]), want);
    // The public twin checks a signature without a login; after one, the signature begun
    // above holds the session's one signing operation.
    EXPECT_EQ(m()->C_VerifyInit(s_, &sm2, key_), loggedIn ? CKR_OPERATION_ACTIVE : CKR_OK);
    if (!loggedIn) {
      CK_BYTE data[1] = {0}, sig[72] = {};
      EXPECT_EQ(m()->C_Verify(s_, data, 1, sig, sizeof sig), CKR_SIGNATURE_INVALID);
    }
  }
}

TEST_F(MechTest, SymmetricCiphersStopAtTheirChecks) {
  CK_BYTE iv[33] = {};
  CK_MECHANISM bad{0x80000000, nullptr, 0};
  CK_MECHANISM sm4{0x80000402, iv, 16};
  CK_MECHANISM longIv{0x80000402, iv, 33};
  EXPECT_EQ(m()->C_EncryptInit(s_, &bad, 9999), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(m()->C_EncryptInit(s_, &bad, key_), CKR_MECHANISM_INVALID);
  EXPECT_EQ(m()->C_EncryptInit(s_, &longIv, key_), CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(m()->C_EncryptInit(s_, &sm4, key_), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(m()->C_DecryptInit(s_, &sm4, key_), CKR_ATTRIBUTE_TYPE_INVALID);
  CK_BYTE buf[16];
  CK_ULONG len = sizeof buf;
  EXPECT_EQ(m()->C_Encrypt(s_, buf, 16, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(m()->C_Decrypt(s_, buf, 16, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
}

}  // namespace
}  // namespace p11::tests
