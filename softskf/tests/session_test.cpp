// Session keys and SM2 key agreement, checked against the service's software cipher: two
// implementations of SM4 with the key's padding that must agree byte for byte.
#include <openssl/evp.h>

#include <sstream>

#include "mwservice/middleware/soft_crypto.h"
#include "softskf/blobs.h"
#include "softskf/certgen/certgen.h"
#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

namespace mwm = mw::middleware;

Bytes Counting(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
  return b;
}

BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding) {
  BLOCKCIPHERPARAM p{};
  std::copy(iv.begin(), iv.end(), p.IV);
  p.IVLen = static_cast<ULONG>(iv.size());
  p.PaddingType = padding;
  return p;
}

class SessionTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    dev_ = Connect();
    app_ = OpenApp(dev_);
  }

  // A container of APP1 (or of `app` on `dev`) with an encryption key pair of `type`.
  HCONTAINER EncContainer(const char* name, const char* type, HAPPLICATION app = nullptr,
                          const char* dev = "KEY1", const char* appName = "APP1") {
    EXPECT_EQ(AddContainer(root_, dev, appName, name), "");
    EXPECT_EQ(GenerateKeyPair(root_, dev, appName, name, type, 1024, false, nullptr), "");
    return OpenContainer(app != nullptr ? app : app_, name);
  }
  template <class Blob>
  Blob EncPublic(HCONTAINER c) {
    Blob blob{};
    ULONG len = sizeof blob;
    EXPECT_EQ(SKF(*lib_, SKF_ExportPublicKey)(c, FALSE, reinterpret_cast<BYTE*>(&blob), &len),
              SAR_OK);
    return blob;
  }

  // One-shot encryption on the key.
  Bytes Encrypt(HANDLE key, const BLOCKCIPHERPARAM& p, const Bytes& data) {
    EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(key, p), SAR_OK);
    ULONG len = 0;
    EXPECT_EQ(SKF(*lib_, SKF_Encrypt)(key, const_cast<BYTE*>(data.data()),
                                      static_cast<ULONG>(data.size()), nullptr, &len),
              SAR_OK);
    Bytes out(len);
    EXPECT_EQ(SKF(*lib_, SKF_Encrypt)(key, const_cast<BYTE*>(data.data()),
                                      static_cast<ULONG>(data.size()), out.data(), &len),
              SAR_OK);
    out.resize(len);
    return out;
  }

  // Init, updates of `step` bytes and final; the first failing code is returned.
  ULONG Steps(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, size_t step,
              Bytes& out) {
    auto init = encrypt ? SKF(*lib_, SKF_EncryptInit) : SKF(*lib_, SKF_DecryptInit);
    auto update = encrypt ? SKF(*lib_, SKF_EncryptUpdate) : SKF(*lib_, SKF_DecryptUpdate);
    auto final = encrypt ? SKF(*lib_, SKF_EncryptFinal) : SKF(*lib_, SKF_DecryptFinal);
    out.clear();
    if (ULONG rv = init(key, p)) return rv;
    for (size_t at = 0; at < in.size(); at += step) {
      const ULONG n = static_cast<ULONG>(std::min(step, in.size() - at));
      Bytes buf(n + 64);
      ULONG len = static_cast<ULONG>(buf.size());
      if (ULONG rv = update(key, const_cast<BYTE*>(in.data() + at), n, buf.data(), &len)) {
        return rv;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + len);
    }
    Bytes buf(32);
    ULONG len = 32;
    if (ULONG rv = final(key, buf.data(), &len)) return rv;
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    return SAR_OK;
  }

  HANDLE SetKey(ULONG alg, const Bytes& key) {
    HANDLE h = nullptr;
    EXPECT_EQ(SKF(*lib_, SKF_SetSymmKey)(dev_, const_cast<BYTE*>(key.data()), alg, &h), SAR_OK);
    return h;
  }

  // The two keys encrypt alike: they hold the same key bytes.
  void ExpectSameKey(HANDLE a, HANDLE b) {
    const Bytes data = Counting(48);
    const BLOCKCIPHERPARAM p = Param(Counting(16), 1);  // the IV serves CBC keys
    EXPECT_EQ(Encrypt(a, p, data), Encrypt(b, p, data));
  }

  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

TEST_F(SessionTest, SetKeyEncryptsExactlyAsTheSoftwareCipher) {
  const Bytes key = Counting(16, 7);
  const Bytes iv = Counting(16, 9);
  struct Case {
    ULONG alg;
    uint32_t softAlg;
    bool cbc;
  } cases[] = {{SGD_SM4_ECB, mwm::kAlgSm4Ecb, false}, {SGD_SM4_CBC, mwm::kAlgSm4Cbc, true}};
  for (const auto& c : cases) {
    HANDLE h = SetKey(c.alg, key);
    for (ULONG padding : {0u, 1u}) {
      for (size_t len : {size_t{16}, size_t{37}, size_t{4096}}) {
        if (padding == 0 && len % 16 != 0) continue;
        SCOPED_TRACE(testing::Message() << c.alg << " padding " << padding << " len " << len);
        const Bytes data = Counting(len);
        const BLOCKCIPHERPARAM p = Param(c.cbc ? iv : Bytes{}, padding);
        mwm::CipherParam soft{c.cbc ? iv : Bytes{}, padding, 0};
        Bytes want;
        if (c.cbc || len % 16 == 0) {
          want = *mwm::SymEncypt(c.softAlg, key, soft, data);
        } else {
          // Software ECB refuses partial blocks; its stream pads the last piece.
          std::istringstream in(std::string(data.begin(), data.end()));
          std::ostringstream out;
          ASSERT_TRUE(mwm::SymEncryptStream(c.softAlg, key, soft, in, out, nullptr));
          const std::string text = out.str();
          want.assign(text.begin(), text.end());
        }
        EXPECT_EQ(Encrypt(h, p, data), want);
        Bytes stepped, back;
        ASSERT_EQ(Steps(h, true, p, data, 7, stepped), SAR_OK);
        EXPECT_EQ(stepped, want);
        ASSERT_EQ(Steps(h, false, p, want, 5, back), SAR_OK);
        EXPECT_EQ(back, data);
      }
    }
  }
}

TEST_F(SessionTest, CipherStepsKeepTheKeysRules) {
  HANDLE h = SetKey(SGD_SM4_CBC, Counting(16));
  Bytes out;
  Bytes buf(64);
  ULONG len = 64;
  BYTE data[16] = {};
  EXPECT_EQ(SKF(*lib_, SKF_EncryptUpdate)(h, data, 16, buf.data(), &len), SAR_NOTINITIALIZEERR);
  // CBC wants a 16-byte IV; padding is 0 or 1.
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(h, Param(Counting(8), 1)), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(h, Param(Counting(16), 2)), SAR_INVALIDPARAMERR);
  // Without padding a partial block is refused at the end.
  EXPECT_EQ(Steps(h, true, Param(Counting(16), 0), Counting(20), 20, out), SAR_INDATALENERR);
  // A size query and a short buffer leave the operation as it was.
  ASSERT_EQ(SKF(*lib_, SKF_EncryptInit)(h, Param(Counting(16), 1)), SAR_OK);
  len = 0;
  ASSERT_EQ(SKF(*lib_, SKF_EncryptUpdate)(h, data, 16, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  len = 8;
  EXPECT_EQ(SKF(*lib_, SKF_EncryptUpdate)(h, data, 16, buf.data(), &len), SAR_BUFFER_TOO_SMALL);
  len = 64;
  ASSERT_EQ(SKF(*lib_, SKF_EncryptUpdate)(h, data, 16, buf.data(), &len), SAR_OK);
  ASSERT_EQ(len, 16u);
  ULONG finalLen = 32;
  ASSERT_EQ(SKF(*lib_, SKF_EncryptFinal)(h, buf.data() + 16, &finalLen), SAR_OK);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 32),
            *mwm::SymEncypt(mwm::kAlgSm4Cbc, Counting(16), {Counting(16), 1, 0}, Bytes(16)));
  // A wrong key gives a padding the key refuses.
  HANDLE other = SetKey(SGD_SM4_CBC, Counting(16, 99));
  EXPECT_EQ(
      Steps(other, false, Param(Counting(16), 1), Bytes(buf.begin(), buf.begin() + 32), 32, out),
      SAR_DECRYPTPADERR);
  // Only the symmetric algorithms of the key.
  HANDLE none = nullptr;
  EXPECT_EQ(SKF(*lib_, SKF_SetSymmKey)(dev_, data, 0x10000101, &none), SAR_NOTSUPPORTYETERR);

  EXPECT_EQ(SKF(*lib_, SKF_CloseHandle)(h), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_CloseHandle)(h), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(h, Param(Counting(16), 1)), SAR_INVALIDHANDLEERR);
  // Keys end with their device: removal, then disconnection.
  ASSERT_EQ(SKF(*lib_, SoftSKF_Unplug)("KEY1"), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(other, Param(Counting(16), 1)), SAR_DEVICE_REMOVED);
  ASSERT_EQ(SKF(*lib_, SoftSKF_Plug)("KEY1"), SAR_OK);
  DEVHANDLE dev = Connect();
  HANDLE k = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_SetSymmKey)(dev, data, SGD_SM4_ECB, &k), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_DisConnectDev)(dev), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(k, Param({}, 1)), SAR_INVALIDHANDLEERR);
}

TEST_F(SessionTest, ExportUnderSm2AndRsaOpensWithTheRecipientsPrivateKey) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER sm2 = EncContainer("SM2_ENC", "sm2");
  HCONTAINER rsa = EncContainer("RSA_ENC", "rsa");
  auto eccPub = EncPublic<ECCPUBLICKEYBLOB>(sm2);
  auto rsaPub = EncPublic<RSAPUBLICKEYBLOB>(rsa);

  // Under SM2: the blob opens with the recipient container's encryption key.
  Bytes blob(sizeof(ECCCIPHERBLOB) + 32);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  cipher->CipherLen = 32;
  HANDLE sent = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_ECCExportSessionKey)(rsa, SGD_SM4_ECB, &eccPub, cipher, &sent), SAR_OK);
  EXPECT_EQ(ULONG{cipher->CipherLen}, 16u);
  // OpenSSL opens it with the private key from the store: the key bytes the handle holds.
  auto stored = LoadDevice(root_, "KEY1");
  ASSERT_TRUE(stored);
  auto recipient = certgen::LoadKey(stored->FindApp("APP1")->FindContainer("SM2_ENC")->encKey.pem);
  ASSERT_TRUE(recipient);
  auto opened = certgen::Decrypt(*recipient, Sm2CipherToDer(BlobToCipher(*cipher)));
  ASSERT_TRUE(opened);
  HANDLE plainKey = SetKey(SGD_SM4_ECB, *opened);
  ExpectSameKey(sent, plainKey);
  HANDLE got = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_ImportSessionKey)(sm2, SGD_SM4_ECB, blob.data(),
                                             static_cast<ULONG>(blob.size()), &got),
            SAR_OK);
  ExpectSameKey(sent, got);

  // Under RSA, with a size query first.
  ULONG len = 0;
  HANDLE rsaSent = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_RSAExportSessionKey)(sm2, SGD_SM4_CBC, &rsaPub, nullptr, &len, &rsaSent),
            SAR_OK);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(rsaSent, nullptr);
  Bytes wrapped(len);
  ASSERT_EQ(SKF(*lib_, SKF_RSAExportSessionKey)(sm2, SGD_SM4_CBC, &rsaPub, wrapped.data(), &len,
                                                &rsaSent),
            SAR_OK);
  HANDLE rsaGot = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_ImportSessionKey)(rsa, SGD_SM4_CBC, wrapped.data(), len, &rsaGot),
            SAR_OK);
  ExpectSameKey(rsaSent, rsaGot);

  // A generated key exported by its handle, both ways.
  HANDLE gen = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_GenerateKey)(sm2, SGD_SM4_ECB, &gen), SAR_OK);
  std::fill(blob.begin(), blob.end(), 0);
  ASSERT_EQ(SKF(*lib_, SKF_ECCExportSessionKeyByHandle)(gen, &eccPub, cipher), SAR_OK);
  HANDLE genGot = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_ImportSessionKey)(sm2, SGD_SM4_ECB, blob.data(),
                                             static_cast<ULONG>(blob.size()), &genGot),
            SAR_OK);
  ExpectSameKey(gen, genGot);
  len = static_cast<ULONG>(wrapped.size());
  ASSERT_EQ(SKF(*lib_, SKF_RSAExportSessionKeyByHandle)(gen, &rsaPub, wrapped.data(), &len),
            SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_ImportSessionKey)(rsa, SGD_SM4_ECB, wrapped.data(), len, &genGot),
            SAR_OK);
  ExpectSameKey(gen, genGot);

  // Opening needs the user's login and the right key; a damaged wrap is refused.
  wrapped[5] ^= 1;
  EXPECT_EQ(SKF(*lib_, SKF_ImportSessionKey)(rsa, SGD_SM4_ECB, wrapped.data(), len, &genGot),
            SAR_INDATAERR);
  EXPECT_EQ(SKF(*lib_, SKF_ImportSessionKey)(sm2, SGD_SM4_ECB, blob.data(), 100, &genGot),
            SAR_INDATALENERR);
  ASSERT_EQ(SKF(*lib_, SKF_ClearSecureState)(app_), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_ImportSessionKey)(sm2, SGD_SM4_ECB, blob.data(),
                                             static_cast<ULONG>(blob.size()), &genGot),
            SAR_USER_NOT_LOGGED_IN);
}

TEST_F(SessionTest, AgreementBetweenTwoKeysGivesBothTheSameKey) {
  ASSERT_EQ(InitDevice(root_, "KEY2", "Key two", "SN0002", kAuthKey), "");
  ASSERT_EQ(AddApp(root_, "KEY2", {"APP2", kAdminPin, 10, kUserPin, 6, 0xFF, true}), "");
  HAPPLICATION app2 = OpenApp(Connect("KEY2"), "APP2");
  ASSERT_EQ(Login(app_), SAR_OK);
  ASSERT_EQ(Login(app2), SAR_OK);
  HCONTAINER alice = EncContainer("ALICE", "sm2");
  HCONTAINER bob = EncContainer("BOB", "sm2", app2, "KEY2", "APP2");
  auto alicePub = EncPublic<ECCPUBLICKEYBLOB>(alice);
  auto bobPub = EncPublic<ECCPUBLICKEYBLOB>(bob);
  Bytes aliceId = {'A', 'L', 'I', 'C', 'E'}, bobId = {'B', 'O', 'B'};

  ECCPUBLICKEYBLOB aliceTemp{}, bobTemp{};
  HANDLE agreement = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_GenerateAgreementDataWithECC)(alice, SGD_SM4_ECB, &aliceTemp,
                                                         aliceId.data(), 5, &agreement),
            SAR_OK);
  HANDLE bobKey = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_GenerateAgreementDataAndKeyWithECC)(bob, SGD_SM4_ECB, &alicePub,
                                                               &aliceTemp, &bobTemp, bobId.data(),
                                                               3, aliceId.data(), 5, &bobKey),
            SAR_OK);
  HANDLE aliceKey = nullptr;
  ASSERT_EQ(
      SKF(*lib_, SKF_GenerateKeyWithECC)(agreement, &bobPub, &bobTemp, bobId.data(), 3, &aliceKey),
      SAR_OK);
  ExpectSameKey(aliceKey, bobKey);

  // Another responder id or a temporary key off the curve gives no shared key.
  HANDLE wrong = nullptr;
  Bytes eveId = {'E', 'V', 'E'};
  ASSERT_EQ(
      SKF(*lib_, SKF_GenerateKeyWithECC)(agreement, &bobPub, &bobTemp, eveId.data(), 3, &wrong),
      SAR_OK);
  const Bytes data = Counting(32);
  EXPECT_NE(Encrypt(wrong, Param({}, 1), data), Encrypt(bobKey, Param({}, 1), data));
  ECCPUBLICKEYBLOB bad = bobTemp;
  bad.YCoordinate[63] ^= 1;
  EXPECT_EQ(SKF(*lib_, SKF_GenerateKeyWithECC)(agreement, &bobPub, &bad, bobId.data(), 3, &wrong),
            SAR_INVALIDPARAMERR);
  // The agreement handle is no key, and closes like one.
  EXPECT_EQ(SKF(*lib_, SKF_EncryptInit)(agreement, Param({}, 1)), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(*lib_, SKF_CloseHandle)(agreement), SAR_OK);
  EXPECT_EQ(
      SKF(*lib_, SKF_GenerateKeyWithECC)(agreement, &bobPub, &bobTemp, bobId.data(), 3, &wrong),
      SAR_INVALIDHANDLEERR);
  // A container without an SM2 encryption key cannot agree.
  HCONTAINER empty = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_CreateContainer)(app_, const_cast<char*>("EMPTY"), &empty), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_GenerateAgreementDataWithECC)(empty, SGD_SM4_ECB, &aliceTemp,
                                                         aliceId.data(), 5, &agreement),
            SAR_KEYNOTFOUNTERR);
  EXPECT_EQ(SKF(*lib_, SKF_GenerateAgreementDataWithECC)(alice, 0x10000102, &aliceTemp,
                                                         aliceId.data(), 5, &agreement),
            SAR_NOTSUPPORTYETERR);
}

TEST_F(SessionTest, EsealKeysEncryptMacAndGuardTheSeal) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = EncContainer("SEAL", "sm2");
  auto pub = EncPublic<ECCPUBLICKEYBLOB>(con);
  const Bytes key = Counting(16, 42);
  Bytes blob(sizeof(ECCCIPHERBLOB) + 16);
  ASSERT_EQ(SKF(*lib_, SKF_ExtECCEncrypt)(dev_, &pub, const_cast<BYTE*>(key.data()), 16,
                                          reinterpret_cast<ECCCIPHERBLOB*>(blob.data())),
            SAR_OK);
  ASSERT_EQ(SKF(*lib_, EPS_ImportSymmKey)(con, 7, blob.data(), static_cast<ULONG>(blob.size()), 0),
            SAR_OK);
  auto stored = LoadDevice(root_, "KEY1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->FindApp("APP1")->epsKeys.at(7), key);

  const Bytes data = Counting(32);
  const Bytes iv = Counting(16, 5);
  const Bytes component = Counting(16, 77);
  auto eps = [&](auto fn, ULONG index, ULONG alg, const Bytes& ivIn, const Bytes& div,
                 const Bytes& in, Bytes& out) {
    ULONG len = 64;
    out.assign(64, 0);
    ULONG rv =
        fn(app_, index, alg, ivIn.empty() ? nullptr : const_cast<BYTE*>(ivIn.data()),
           static_cast<ULONG>(ivIn.size()), static_cast<ULONG>(div.size() / 16),
           div.empty() ? nullptr : const_cast<BYTE*>(div.data()), static_cast<ULONG>(div.size()),
           const_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()), out.data(), &len, 0);
    out.resize(len);
    return rv;
  };
  auto soft = [&](uint32_t alg, const Bytes& k, const Bytes& ivIn, const Bytes& in) {
    return *mwm::SymEncypt(alg, k, {ivIn, 0, 0}, in);
  };
  Bytes out, back;
  ASSERT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_ECB, {}, {}, data, out), SAR_OK);
  EXPECT_EQ(out, soft(mwm::kAlgSm4Ecb, key, {}, data));
  ASSERT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_CBC, iv, {}, data, out), SAR_OK);
  EXPECT_EQ(out, soft(mwm::kAlgSm4Cbc, key, iv, data));
  ASSERT_EQ(eps(SKF(*lib_, EPS_Decrypt), 7, SGD_SM4_CBC, iv, {}, out, back), SAR_OK);
  EXPECT_EQ(back, data);
  // One diversification: the key becomes its encryption of the component.
  const Bytes derived = soft(mwm::kAlgSm4Ecb, key, {}, component);
  ASSERT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_ECB, {}, component, data, out), SAR_OK);
  EXPECT_EQ(out, soft(mwm::kAlgSm4Ecb, derived, {}, data));
  // The MAC is the last CBC block, from a zero IV when none is given.
  ASSERT_EQ(eps(SKF(*lib_, EPS_Mac), 7, SGD_SM4_ECB, {}, {}, data, out), SAR_OK);
  Bytes cbc = soft(mwm::kAlgSm4Cbc, key, Bytes(16), data);
  EXPECT_EQ(out, Bytes(cbc.end() - 16, cbc.end()));

  EXPECT_EQ(eps(SKF(*lib_, EPS_Encrypt), 8, SGD_SM4_ECB, {}, {}, data, out), SAR_KEYNOTFOUNTERR);
  EXPECT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_ECB, {}, {}, Counting(20), out),
            SAR_INDATALENERR);
  EXPECT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_CBC, {}, {}, data, out), SAR_INVALIDPARAMERR);
  EXPECT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_ECB, {}, Counting(8), data, out),
            SAR_INVALIDPARAMERR);

  // The seal data leaves the key only encrypted under an indexed key.
  const Bytes seal = Counting(100, 3);
  ASSERT_EQ(SKF(*lib_, EPS_WriteESealData)(app_, const_cast<BYTE*>(seal.data()),
                                           static_cast<ULONG>(seal.size()), 0),
            SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF(*lib_, EPS_ReadESealData)(app_, 7, SGD_SM4_ECB, nullptr, &len, 0), SAR_OK);
  Bytes sealed(len);
  ASSERT_EQ(SKF(*lib_, EPS_ReadESealData)(app_, 7, SGD_SM4_ECB, sealed.data(), &len, 0), SAR_OK);
  EXPECT_EQ(*mwm::SymDecypt(mwm::kAlgSm4Ecb, key, {{}, 1, 0}, sealed), seal);
  EXPECT_EQ(SKF(*lib_, EPS_ReadESealData)(app_, 9, SGD_SM4_ECB, nullptr, &len, 0),
            SAR_KEYNOTFOUNTERR);

  ASSERT_EQ(SKF(*lib_, SKF_ClearSecureState)(app_), SAR_OK);
  EXPECT_EQ(eps(SKF(*lib_, EPS_Encrypt), 7, SGD_SM4_ECB, {}, {}, data, out),
            SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF(*lib_, EPS_ReadESealData)(app_, 7, SGD_SM4_ECB, nullptr, &len, 0),
            SAR_USER_NOT_LOGGED_IN);
}

TEST_F(SessionTest, DigestsAndMacsOnTheKeyMatchTheSoftwareOnes) {
  const Bytes data = Counting(100);
  // SM3 with the signer's Z, as an SM2 signature hashes.
  PKey signer = GenerateSm2();
  ECCPUBLICKEYBLOB pub;
  EccBlobOf(signer.get(), pub);
  mw::crypto::Sm2Point point;
  std::copy(pub.XCoordinate + 32, pub.XCoordinate + 64, point.x.begin());
  std::copy(pub.YCoordinate + 32, pub.YCoordinate + 64, point.y.begin());
  Bytes id = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
  HANDLE h = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_DigestInit)(dev_, SGD_SM3, &pub, id.data(), 16, &h), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_DigestUpdate)(h, const_cast<BYTE*>(data.data()), 30), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF(*lib_, SKF_DigestFinal)(h, nullptr, &len), SAR_OK);
  Bytes out(len);
  ASSERT_EQ(SKF(*lib_, SKF_Digest)(h, const_cast<BYTE*>(data.data() + 30), 70, out.data(), &len),
            SAR_OK);
  EXPECT_EQ(out, *mw::crypto::Sm2PreHash(point, id, data));
  EXPECT_EQ(SKF(*lib_, SKF_DigestUpdate)(h, const_cast<BYTE*>(data.data()), 1),
            SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF(*lib_, SKF_CloseHandle)(h), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_DigestInit)(dev_, SGD_SHA256, nullptr, nullptr, 0, &h), SAR_OK);
  len = 32;
  out.assign(32, 0);
  ASSERT_EQ(SKF(*lib_, SKF_Digest)(h, const_cast<BYTE*>(data.data()), 100, out.data(), &len),
            SAR_OK);
  EXPECT_EQ(out, *mwm::Digest(3, data));

  // The MAC is the last block of CBC encryption with the key.
  const Bytes key = Counting(16, 4);
  HANDLE k = SetKey(SGD_SM4_CBC, key);
  BLOCKCIPHERPARAM p = Param(Counting(16, 8), 1);
  HANDLE mac = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_MacInit)(k, &p, &mac), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_MacUpdate)(mac, const_cast<BYTE*>(data.data()), 33), SAR_OK);
  len = 16;
  out.assign(16, 0);
  ASSERT_EQ(SKF(*lib_, SKF_Mac)(mac, const_cast<BYTE*>(data.data() + 33), 67, out.data(), &len),
            SAR_OK);
  Bytes cbc = *mwm::SymEncypt(mwm::kAlgSm4Cbc, key, {Counting(16, 8), 1, 0}, data);
  EXPECT_EQ(out, Bytes(cbc.end() - 16, cbc.end()));
  p.PaddingType = 0;
  ASSERT_EQ(SKF(*lib_, SKF_MacInit)(k, &p, &mac), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_MacFinal)(mac, out.data(), &len), SAR_INDATALENERR);
}

}  // namespace
}  // namespace softskf::tests
