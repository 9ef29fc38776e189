// The objects of the module's slots as a client sees them: what a device shows, searches and
// attribute reads, data objects and their files, key generation and the key imports.

#include <openssl/evp.h>

#include "p11-module/gm/sm.h"
#include "p11-module/keystore/key_store.h"
#include "p11-module/tests/objects_test_support.h"

namespace p11::tests {
namespace {

namespace fs = std::filesystem;

const std::string kPin = "640917";

std::string SignId(int i) { return DeviceName(i) + "_sign"; }
std::string EncId(int i) { return DeviceName(i) + "_encrypt"; }

CK_ULONG Size(const LoadedModule& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  CK_ULONG n = ~0UL;
  EXPECT_EQ(m->C_GetObjectSize(s, o, &n), CKR_OK);
  return n;
}

// Device 0 of a home with its keys, the module loaded, and a session on its slot.
class Objects : public ::testing::Test {
 protected:
  // The device with both keys, or the signing key only; the module started on it.
  void Start(bool withEnc = true) {
    AddTwoKeyDevice(home, 0, &keys, kPin, withEnc);
    Restart();
  }
  // A new start of the module: the slots built again from the files.
  void Restart() {
    m->C_Finalize(nullptr);
    ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
    s = m.Open(1);
  }

  ModuleHome home;  // before the module: its settings name the home
  DeviceKeys keys;
  LoadedModule m;
  CK_SESSION_HANDLE s = 0;
};

TEST_F(Objects, ADeviceShowsItsKeysCertificatesAndData) {
  Start();
  const std::string dev = home.store() + "/" + DeviceName(0);
  fs::create_directories(dev + "/pubdata/sub");
  store::test::WriteBytes(dev + "/pubdata/a", {1, 2, 3});
  ASSERT_EQ(CreateData(m, s, "p", {9}, false), CKR_OK);
  ASSERT_EQ(m.Login(s, kPin), CKR_OK);
  ASSERT_EQ(CreateData(m, s, "q", {8, 8}, true), CKR_OK);
  ASSERT_EQ(m->C_Logout(s), CKR_OK);
  // A new start builds the objects from the files; the sub-folder is no object.
  Restart();

  const struct {
    CK_OBJECT_CLASS cls;
    std::string id;
  } expected[] = {{CKO_CERTIFICATE, SignId(0)}, {CKO_PUBLIC_KEY, SignId(0)},
                  {CKO_CERTIFICATE, EncId(0)},  {CKO_PUBLIC_KEY, EncId(0)},
                  {CKO_PRIVATE_KEY, SignId(0)}, {CKO_PRIVATE_KEY, EncId(0)}};
  auto all = FindAll(m, s);
  ASSERT_EQ(all.size(), 8u);  // the private data object hides until a login
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i], i + 1);
    EXPECT_EQ(Ulong(Get(m, s, all[i], CKA_CLASS)), expected[i].cls);
    EXPECT_EQ(Str(Get(m, s, all[i], CKA_ID)), expected[i].id);
    EXPECT_EQ(Get(m, s, all[i], CKA_TOKEN).bytes, Bytes{CK_TRUE});
  }
  EXPECT_EQ(Get(m, s, all[0], CKA_VALUE).bytes, keys.sign.der);
  EXPECT_EQ(Get(m, s, all[0], CKA_SIGN).bytes, Bytes{CK_TRUE});
  EXPECT_EQ(Get(m, s, all[2], CKA_ENCRYPT).bytes, Bytes{CK_TRUE});
  EXPECT_EQ(Ulong(Get(m, s, all[2], CKA_CERTIFICATE_TYPE)), CKC_X_509);
  const Bytes pubBlob = Get(m, s, all[1], CKA_VALUE).bytes;
  ASSERT_EQ(pubBlob.size(), 132u);
  EXPECT_EQ(Bytes(pubBlob.begin(), pubBlob.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(pubBlob, keystore::PublicBlob(*keystore::CertificatePoint(keys.sign.der)));
  EXPECT_EQ(Str(Get(m, s, all[6], CKA_LABEL)), "a");
  EXPECT_EQ(Str(Get(m, s, all[7], CKA_LABEL)), "p");
  EXPECT_EQ(Get(m, s, all[6], CKA_VALUE).bytes, (Bytes{1, 2, 3}));
  // The value read once is kept: the file is not read again.
  fs::remove(dev + "/pubdata/a");
  EXPECT_EQ(Get(m, s, all[6], CKA_VALUE).bytes, (Bytes{1, 2, 3}));

  // The private keys: found before a login, their values never readable, there only while
  // a user is logged in, and loaded again by a new login.
  auto priv = FindAll(m, s, {Attr(CKA_CLASS, CKO_PRIVATE_KEY)});
  ASSERT_EQ(priv.size(), 2u);
  EXPECT_EQ(Get(m, s, priv[0], CKA_VALUE).rv, CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(Size(m, s, priv[0]), 0u);
  // The hidden private data object by its handle: its value waits for a login too.
  EXPECT_EQ(Get(m, s, 9, CKA_VALUE).rv, CKR_USER_NOT_LOGGED_IN);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(m.Login(s, kPin), CKR_OK);
    EXPECT_EQ(Size(m, s, priv[0]), 68u);
    EXPECT_EQ(Size(m, s, priv[1]), 68u);
    EXPECT_EQ(Get(m, s, priv[0], CKA_VALUE).rv, CKR_ATTRIBUTE_SENSITIVE);
    auto data = FindAll(m, s, {Attr(CKA_CLASS, CKO_DATA)});
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(Get(m, s, data[2], CKA_VALUE).bytes, (Bytes{8, 8}));
    ASSERT_EQ(m->C_Logout(s), CKR_OK);
    EXPECT_EQ(Size(m, s, priv[0]), 0u);
    EXPECT_EQ(Get(m, s, data[2], CKA_VALUE).rv, CKR_USER_NOT_LOGGED_IN);
  }
}

TEST_F(Objects, AttributeReadsAndSearches) {
  Start();
  // Every entry is answered: what the object has is filled, an absent, sensitive or too long
  // value is marked unavailable, and the first of those is the answer.
  CK_OBJECT_CLASS cls = 0;
  uint8_t label[8], id[64];
  CK_ATTRIBUTE t[] = {
      Attr(CKA_CLASS, cls), {CKA_LABEL, label, sizeof label}, {CKA_ID, id, sizeof id}};
  EXPECT_EQ(m->C_GetAttributeValue(s, 1, t, 3), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(cls, CKO_CERTIFICATE);
  EXPECT_EQ(t[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  ASSERT_EQ(t[2].ulValueLen, SignId(0).size());
  EXPECT_EQ(std::string(id, id + t[2].ulValueLen), SignId(0));
  uint8_t value[80];
  CK_ATTRIBUTE priv[] = {
      {CKA_VALUE, value, sizeof value}, {CKA_LABEL, label, sizeof label}, {CKA_ID, id, sizeof id}};
  EXPECT_EQ(m->C_GetAttributeValue(s, 5, priv, 3), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(priv[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(priv[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(priv[2].ulValueLen, SignId(0).size());
  cls = 0;
  CK_ATTRIBUTE small[] = {{CKA_ID, id, 10}, {CKA_LABEL, nullptr, 0}, Attr(CKA_CLASS, cls)};
  EXPECT_EQ(m->C_GetAttributeValue(s, 1, small, 3), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(small[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(cls, CKO_CERTIFICATE);
  // Lengths without buffers; no such object.
  CK_ATTRIBUTE lengths[] = {{CKA_ID, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
  EXPECT_EQ(m->C_GetAttributeValue(s, 1, lengths, 2), CKR_OK);
  EXPECT_EQ(lengths[0].ulValueLen, SignId(0).size());
  EXPECT_EQ(lengths[1].ulValueLen, keys.sign.der.size());
  EXPECT_EQ(m->C_GetAttributeValue(s, 99, lengths, 2), CKR_OBJECT_HANDLE_INVALID);

  // A search walks on from where it stopped, a template of its own per session.
  CK_SESSION_HANDLE other = m.Open(1);
  const std::string signId = SignId(0);
  CK_ATTRIBUTE byId[] = {Attr(CKA_ID, signId)};
  ASSERT_EQ(m->C_FindObjectsInit(s, byId, 1), CKR_OK);
  CK_OBJECT_CLASS pubCls = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE byClass[] = {Attr(CKA_CLASS, pubCls)};
  ASSERT_EQ(m->C_FindObjectsInit(other, byClass, 1), CKR_OK);
  CK_OBJECT_HANDLE h[4];
  CK_ULONG n = 0;
  ASSERT_EQ(m->C_FindObjects(s, h, 2, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(h, h + n), (std::vector<CK_OBJECT_HANDLE>{1, 2}));
  ASSERT_EQ(m->C_FindObjects(other, h, 4, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(h, h + n), (std::vector<CK_OBJECT_HANDLE>{2, 4}));
  ASSERT_EQ(m->C_FindObjects(s, h, 4, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(h, h + n), (std::vector<CK_OBJECT_HANDLE>{5}));
  ASSERT_EQ(m->C_FindObjects(s, h, 4, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m->C_FindObjectsFinal(s), CKR_OK);
  EXPECT_EQ(m->C_FindObjects(s, h, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
  // The objects outlive a rescan of the store.
  EXPECT_EQ(m.Slots().size(), 1u);
  EXPECT_EQ(FindAll(m, s).size(), 6u);
}

TEST_F(Objects, DataObjectsAndTheirFiles) {
  Start();
  const std::string dev = home.store() + "/" + DeviceName(0);
  CK_OBJECT_HANDLE pub = 0;
  ASSERT_EQ(CreateData(m, s, "pub", {1, 2, 3, 4, 5}, false, &pub), CKR_OK);
  EXPECT_EQ(store::test::ReadBytes(dev + "/pubdata/pub"), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(CreateData(m, s, "priv", {1}, true), CKR_USER_NOT_LOGGED_IN);
  EXPECT_FALSE(fs::exists(dev + "/pridata/priv"));

  // Labels that would leave the folder, or name none, and values that are missing.
  const CK_OBJECT_CLASS cls = CKO_DATA;
  const CK_BBOOL no = CK_FALSE;
  const Bytes one = {1};
  const std::string nul("a\0b", 3);
  for (const std::string& label :
       {std::string(), std::string("a/b"), std::string("../x"), std::string(".."), std::string("."),
        nul, std::string(33, 'l')}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(CreateData(m, s, label, one, false), CKR_ATTRIBUTE_VALUE_INVALID);
  }
  EXPECT_FALSE(fs::exists(dev + "/x"));
  EXPECT_EQ(CreateData(m, s, "empty", {}, false), CKR_ATTRIBUTE_VALUE_INVALID);
  const std::string n = "n";
  CK_ATTRIBUTE noPrivate[] = {Attr(CKA_CLASS, cls), Attr(CKA_LABEL, n), Attr(CKA_VALUE, one)};
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(m->C_CreateObject(s, noPrivate, 3, &h), CKR_ATTRIBUTE_VALUE_INVALID);
  CK_ATTRIBUTE noClass[] = {Attr(CKA_PRIVATE, no)};
  EXPECT_EQ(m->C_CreateObject(s, noClass, 1, &h), CKR_ATTRIBUTE_TYPE_INVALID);
  // A label changed afterwards is checked when its file is used.
  const std::string away = "../../escape";
  CK_ATTRIBUTE relabel[] = {Attr(CKA_LABEL, away), Attr(CKA_VALUE, one)};
  EXPECT_EQ(m->C_SetAttributeValue(s, pub, relabel, 2), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_FALSE(fs::exists(home.store() + "/escape"));
  EXPECT_EQ(m->C_DestroyObject(s, pub), CKR_ATTRIBUTE_VALUE_INVALID);
  const std::string pubLabel = "pub";
  CK_ATTRIBUTE back[] = {Attr(CKA_LABEL, pubLabel)};
  ASSERT_EQ(m->C_SetAttributeValue(s, pub, back, 1), CKR_OK);

  // Private values: AES-256-ECB under the device key, padded to whole blocks.
  ASSERT_EQ(m.Login(s, kPin), CKR_OK);
  for (size_t len : {size_t{5}, size_t{16}, size_t{17}}) {
    SCOPED_TRACE(len);
    const std::string label = "p" + std::to_string(len);
    Bytes value(len);
    for (size_t i = 0; i < len; ++i) value[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(CreateData(m, s, label, value, true), CKR_OK);
    const std::string file = dev + "/pridata/" + label;
    EXPECT_EQ(store::test::ReadBytes(file).size(), len < 16 ? 16u : 32u);
    EXPECT_EQ(OpensslPlain(home, 0, file), PaddedValue(value));
  }
  // A file that does not open as ours is a device error.
  store::test::WriteBytes(dev + "/pridata/bad", Bytes(16, 0x42));
  Restart();
  ASSERT_EQ(m.Login(s, kPin), CKR_OK);
  const std::string bad = "bad", p17 = "p17";
  auto badObj = FindAll(m, s, {Attr(CKA_LABEL, bad)});
  ASSERT_EQ(badObj.size(), 1u);
  EXPECT_EQ(Get(m, s, badObj[0], CKA_VALUE).rv, CKR_DEVICE_ERROR);
  auto p17Obj = FindAll(m, s, {Attr(CKA_LABEL, p17)});
  ASSERT_EQ(p17Obj.size(), 1u);
  EXPECT_EQ(Get(m, s, p17Obj[0], CKA_VALUE).bytes.size(), 17u);

  // Destroying: the file goes with the object; certificates stay.
  ASSERT_EQ(m->C_DestroyObject(s, p17Obj[0]), CKR_OK);
  EXPECT_FALSE(fs::exists(dev + "/pridata/p17"));
  EXPECT_EQ(m->C_DestroyObject(s, p17Obj[0]), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(m->C_DestroyObject(s, 1), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(Ulong(Get(m, s, 1, CKA_CLASS)), CKO_CERTIFICATE);
  ASSERT_EQ(m->C_Logout(s), CKR_OK);
  auto p16Obj = FindAll(m, s, {Attr(CKA_LABEL, std::string("p16"))});
  EXPECT_TRUE(p16Obj.empty());
}

TEST_F(Objects, CreatingWhatTheModuleDoesNotKeep) {
  Start();
  const size_t before = FindAll(m, s).size();
  CK_OBJECT_HANDLE h = 0;
  const struct {
    CK_OBJECT_CLASS cls;
    CK_RV rv;
  } table[] = {{CKO_SECRET_KEY, CKR_ATTRIBUTE_TYPE_INVALID},
               {CKO_DOMAIN_PARAMETERS, CKR_ATTRIBUTE_TYPE_INVALID},
               {CKO_VENDOR_DEFINED + 1, CKR_OK}};
  for (const auto& row : table) {
    CK_ATTRIBUTE t[] = {Attr(CKA_CLASS, row.cls)};
    EXPECT_EQ(m->C_CreateObject(s, t, 1, &h), row.rv) << row.cls;
  }
  // A certificate that does not say its kind, or whose key the slot does not have.
  const CK_OBJECT_CLASS certCls = CKO_CERTIFICATE;
  CK_ATTRIBUTE noSign[] = {Attr(CKA_CLASS, certCls), Attr(CKA_VALUE, keys.sign.der)};
  EXPECT_EQ(m->C_CreateObject(s, noSign, 2, &h), CKR_TEMPLATE_INCOMPLETE);
  EXPECT_EQ(CreateCert(m, s, keys.enc.der, true), CKR_DATA_INVALID);
  EXPECT_EQ(CreateCert(m, s, Bytes{0x30, 0x00}, true), CKR_DATA_INVALID);
  // The right key, but its value waits for a login.
  EXPECT_EQ(CreateCert(m, s, keys.sign.der, true), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(FindAll(m, s).size(), before);
}

TEST_F(Objects, AKeyPairIsMadeOnlyAsTheModuleMakesIt) {
  Start();
  const size_t before = FindAll(m, s).size();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  CK_MECHANISM rsa = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  EXPECT_EQ(m->C_GenerateKeyPair(s, &rsa, nullptr, 0, nullptr, 0, &pub, &priv),
            CKR_MECHANISM_INVALID);
  const Bytes sm2 = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d},
              p256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  const CK_OBJECT_CLASS pubCls = CKO_PUBLIC_KEY, privCls = CKO_PRIVATE_KEY;
  const CK_KEY_TYPE ec = CKK_EC, rsaKey = CKK_RSA;
  const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  const std::string label = "mine";
  CK_MECHANISM gen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  const struct {
    const char* what;
    std::vector<CK_ATTRIBUTE> pub, priv;
    CK_RV rv;
  } table[] = {
      {"another curve", {Attr(CKA_EC_PARAMS, p256)}, {}, CKR_TEMPLATE_INCONSISTENT},
      {"another key type", {Attr(CKA_KEY_TYPE, rsaKey)}, {}, CKR_TEMPLATE_INCONSISTENT},
      {"classes swapped", {Attr(CKA_CLASS, privCls)}, {}, CKR_TEMPLATE_INCONSISTENT},
      {"a session key", {}, {Attr(CKA_TOKEN, no)}, CKR_TEMPLATE_INCONSISTENT},
      {"the SM2 pair",
       {Attr(CKA_CLASS, pubCls), Attr(CKA_KEY_TYPE, ec), Attr(CKA_EC_PARAMS, sm2),
        Attr(CKA_TOKEN, yes), Attr(CKA_VERIFY, yes)},
       {Attr(CKA_CLASS, privCls), Attr(CKA_TOKEN, yes), Attr(CKA_SIGN, yes),
        Attr(CKA_LABEL, label)},
       CKR_OK},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    auto pubT = row.pub, privT = row.priv;
    EXPECT_EQ(m->C_GenerateKeyPair(s, &gen, pubT.data(), pubT.size(), privT.data(), privT.size(),
                                   &pub, &priv),
              row.rv);
  }
  EXPECT_EQ(FindAll(m, s).size(), before + 2);
  EXPECT_EQ(Size(m, s, priv), 68u);
}

TEST_F(Objects, AGeneratedPairBecomesTheDevicesKeyWithItsCertificate) {
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  char name[40] = {};
  CK_ULONG len = 0;
  ASSERT_EQ(m.all()->C_CreateSoftDevice(name, &len), CKR_OK);
  // Without a key store and certificate a device shows only its data.
  fs::create_directories(home.store() + "/" + name + "/pubdata");
  store::test::WriteBytes(home.store() + "/" + name + "/pubdata/note", {1});
  ASSERT_EQ(m.Slots().size(), 1u);
  s = m.Open(1);
  auto first = FindAll(m, s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Ulong(Get(m, s, first[0], CKA_CLASS)), CKO_DATA);
  CK_MECHANISM ec = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub[2] = {}, priv[2] = {};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(m->C_GenerateKeyPair(s, &ec, nullptr, 0, nullptr, 0, &pub[i], &priv[i]), CKR_OK);
  EXPECT_EQ(Str(Get(m, s, pub[0], CKA_ID)), std::string(name) + "_sign");
  EXPECT_EQ(Str(Get(m, s, priv[1], CKA_ID)), std::string(name) + "_sign");
  EXPECT_EQ(Size(m, s, priv[0]), 68u);
  const Bytes blob0 = Get(m, s, pub[0], CKA_VALUE).bytes,
              blob1 = Get(m, s, pub[1], CKA_VALUE).bytes;
  ASSERT_EQ(blob0.size(), 132u);
  EXPECT_NE(blob0, blob1);
  // The first pair found is the one a certificate is checked against.
  EXPECT_EQ(CreateCert(m, s, CertForBlob(blob1), true), CKR_DATA_INVALID);
  const std::string cert = home.store() + "/" + name + "/Certificate";
  EXPECT_FALSE(fs::exists(cert + "/sign.pfx"));
  const Bytes der = CertForBlob(blob0);
  CK_OBJECT_HANDLE certObj = 0;
  ASSERT_EQ(CreateCert(m, s, der, true, &certObj), CKR_OK);
  EXPECT_EQ(Str(Get(m, s, certObj, CKA_ID)), std::string(name) + "_sign");
  EXPECT_EQ(store::test::ReadBytes(cert + "/sign.cer"), der);
  auto opened = keystore::OpenKeyStore(cert, kPin);
  ASSERT_TRUE(opened && opened->sign);
  EXPECT_EQ(PointOfBlob(blob0), PointOfBlob(keystore::PublicBlob(opened->sign->pub)));
  // The device now lives through a new start, and its key comes back with a login.
  Restart();
  ASSERT_EQ(m.Slots().size(), 1u);
  auto privs = FindAll(m, s, {Attr(CKA_CLASS, CKO_PRIVATE_KEY)});
  ASSERT_EQ(privs.size(), 2u);
  ASSERT_EQ(m.Login(s, kPin), CKR_OK);
  EXPECT_EQ(Size(m, s, privs[0]), 68u);
  EXPECT_EQ(Size(m, s, privs[1]), 0u);  // no encryption key yet
}

TEST_F(Objects, AnEnvelopedEncryptionKeyArrivesAndTakesItsCertificate) {
  Start(false);
  // The signing key, as the key store holds it, encrypts the SM4 key.
  FILE* f = std::fopen(keys.sign.keyPem.c_str(), "r");
  ASSERT_TRUE(f);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> signKey(
      PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  ASSERT_TRUE(signKey);
  auto enc = keystore::GenerateKeyPair();
  ASSERT_TRUE(enc);
  const Bytes sm4Key(16, 0x3c);
  auto encryptedD = gm::Sm4Ecb(true, sm4Key, enc->d);
  auto parts = keystore::test::ParseSm2Cipher(keystore::test::Sm2Encrypt(signKey.get(), sm4Key));
  ASSERT_TRUE(encryptedD && parts);
  const Bytes encBlob = keystore::PublicBlob(enc->pub);
  const Bytes blob = keystore::test::EnvelopedBlob(*parts, *encryptedD, encBlob);

  const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  auto importBlob = [&](const Bytes& value) {
    CK_ATTRIBUTE t[] = {Attr(CKA_CLASS, cls), Attr(CKA_VALUE, value)};
    CK_OBJECT_HANDLE h = 77;
    return m->C_CreateObject(s, t, 2, &h);
  };
  EXPECT_EQ(importBlob(blob), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(m.Login(s, kPin), CKR_OK);
  Bytes wrongHash = blob;
  wrongHash[336] ^= 1;
  for (const Bytes& bad : {Bytes(), Bytes(blob.begin(), blob.begin() + 371),
                           Bytes(blob.begin(), blob.end() - 1), wrongHash}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(importBlob(bad), CKR_ATTRIBUTE_VALUE_INVALID);
  }
  const size_t before = FindAll(m, s).size();
  ASSERT_EQ(importBlob(blob), CKR_OK);
  const std::string encId = EncId(0);
  const CK_OBJECT_CLASS pubCls = CKO_PUBLIC_KEY;
  auto encPubs = FindAll(m, s, {Attr(CKA_CLASS, pubCls), Attr(CKA_ID, encId)});
  ASSERT_EQ(encPubs.size(), 1u);
  EXPECT_EQ(Get(m, s, encPubs[0], CKA_VALUE).bytes, encBlob);
  EXPECT_EQ(FindAll(m, s).size(), before + 2);
  // Its certificate takes it into the key store, beside the signing key.
  const Bytes der = CertForBlob(
      encBlob, softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment);
  ASSERT_EQ(CreateCert(m, s, der, false), CKR_OK);
  auto opened = keystore::OpenKeyStore(CertDir(home, 0), kPin);
  ASSERT_TRUE(opened && opened->enc && opened->sign);
  EXPECT_EQ(opened->enc->d, enc->d);
  EXPECT_EQ(store::test::ReadBytes(CertDir(home, 0) + "/enc.cer"), der);
}

}  // namespace
}  // namespace p11::tests
