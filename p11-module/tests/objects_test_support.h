#pragma once
// Devices with real key stores for the object tests, and small calls on the module's objects.

#include <cstring>
#include <filesystem>

#include "p11-module/keystore/key_store_test_support.h"
#include "p11-module/tests/p11_test_support.h"
#include "softskf/certgen/certgen.h"

namespace p11::tests {

using Bytes = std::vector<uint8_t>;

struct DeviceKeys {
  keystore::test::TestCert sign, enc;
};

inline std::string CertDir(const ModuleHome& home, int i) {
  return home.store() + "/" + DeviceName(i) + "/Certificate";
}

// Device i with a key store of a signing and (withEnc) an encryption key under the PIN, and
// their certificates beside it.
inline void AddTwoKeyDevice(ModuleHome& home, int i, DeviceKeys* keys,
                            const std::string& pin = "640917", bool withEnc = true) {
  home.AddDevice(i);
  const std::string cert = CertDir(home, i);
  ASSERT_TRUE(keystore::test::MakeSm2Cert(cert, "s", "digitalSignature", &keys->sign));
  ASSERT_TRUE(
      keystore::test::MakeSm2Cert(cert, "e", "keyEncipherment,dataEncipherment", &keys->enc));
  std::vector<std::pair<const keystore::test::TestCert*, int>> stored = {{&keys->sign, 0x80}};
  if (withEnc) stored.push_back({&keys->enc, 0x10});
  ASSERT_TRUE(keystore::test::WriteKeyStore(cert + "/sign.pfx", pin, stored));
  store::test::WriteBytes(cert + "/sign.cer", keys->sign.der);
  if (withEnc) store::test::WriteBytes(cert + "/enc.cer", keys->enc.der);
}

inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t len) {
  return {type, const_cast<void*>(value), static_cast<CK_ULONG>(len)};
}
template <class T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const T& value) {
  return Attr(type, &value, sizeof value);
}
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return Attr(type, value.data(), value.size());
}
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  return Attr(type, value.data(), value.size());
}

inline std::vector<CK_OBJECT_HANDLE> FindAll(const LoadedModule& m, CK_SESSION_HANDLE s,
                                             std::vector<CK_ATTRIBUTE> tmpl = {}) {
  EXPECT_EQ(m->C_FindObjectsInit(s, tmpl.data(), tmpl.size()), CKR_OK);
  std::vector<CK_OBJECT_HANDLE> out;
  for (;;) {
    CK_OBJECT_HANDLE h[3];
    CK_ULONG n = 0;
    EXPECT_EQ(m->C_FindObjects(s, h, 3, &n), CKR_OK);
    if (n == 0) break;
    out.insert(out.end(), h, h + n);
  }
  EXPECT_EQ(m->C_FindObjectsFinal(s), CKR_OK);
  return out;
}

// An attribute's value, or the answer when there is none.
struct Value {
  CK_RV rv = CKR_OK;
  Bytes bytes;
};

inline Value Get(const LoadedModule& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o,
                 CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  Value v;
  v.rv = m->C_GetAttributeValue(s, o, &a, 1);
  if (v.rv != CKR_OK) return v;
  v.bytes.resize(a.ulValueLen);
  a.pValue = v.bytes.data();
  v.rv = m->C_GetAttributeValue(s, o, &a, 1);
  return v;
}

inline CK_ULONG Ulong(const Value& v) {
  CK_ULONG out = ~0UL;
  if (v.bytes.size() == sizeof out) std::memcpy(&out, v.bytes.data(), sizeof out);
  return out;
}

inline std::string Str(const Value& v) { return std::string(v.bytes.begin(), v.bytes.end()); }

inline CK_RV CreateData(const LoadedModule& m, CK_SESSION_HANDLE s, const std::string& label,
                        const Bytes& value, bool isPrivate, CK_OBJECT_HANDLE* h = nullptr) {
  const CK_OBJECT_CLASS cls = CKO_DATA;
  const CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE t[] = {Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, yes), Attr(CKA_PRIVATE, priv),
                      Attr(CKA_LABEL, label), Attr(CKA_VALUE, value)};
  CK_OBJECT_HANDLE ignored = 0;
  return m->C_CreateObject(s, t, 5, h ? h : &ignored);
}

// The 65-byte point of a public-key blob.
inline Bytes PointOfBlob(const Bytes& blob) {
  Bytes p = {0x04};
  if (blob.size() != 132) return {};
  p.insert(p.end(), blob.begin() + 36, blob.begin() + 68);
  p.insert(p.end(), blob.begin() + 100, blob.end());
  return p;
}

// A certificate by a test CA for the key of a public-key blob.
inline Bytes CertForBlob(const Bytes& blob, uint32_t usage = softskf::certgen::kDigitalSignature) {
  static const auto ca =
      softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "p11 test CA"}});
  auto pem = softskf::certgen::Sm2PublicPemFromPoint(PointOfBlob(blob));
  if (!ca || !pem) return {};
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "p11 key"}};
  spec.publicPem = *pem;
  spec.keyUsage = usage;
  auto cert = softskf::certgen::Issue(*ca, spec);
  return cert ? cert->der : Bytes{};
}

inline CK_RV CreateCert(const LoadedModule& m, CK_SESSION_HANDLE s, const Bytes& der, bool sign,
                        CK_OBJECT_HANDLE* h = nullptr) {
  const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  const CK_BBOOL flag = sign ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE t[] = {Attr(CKA_CLASS, cls), Attr(CKA_SIGN, flag), Attr(CKA_VALUE, der)};
  CK_OBJECT_HANDLE ignored = 0;
  return m->C_CreateObject(s, t, 3, h ? h : &ignored);
}

// A private data file as openssl enc -d reads it under device i's key; empty when it fails.
inline Bytes OpensslPlain(const ModuleHome& home, int i, const std::string& file) {
  const std::string plain = file + ".plain";
  auto [rc, out] =
      mw::testing::support::Shell("openssl enc -d -aes-256-ecb -nopad -K " +
                                  store::test::DeviceKeyHex(home.root(), DeviceName(i), kMask) +
                                  " -in '" + file + "' -out '" + plain + "'");
  EXPECT_EQ(rc, 0) << out;
  Bytes b = rc == 0 ? store::test::ReadBytes(plain) : Bytes{};
  std::filesystem::remove(plain);
  return b;
}

// A value as the private files pad it: the bytes of a partial block's shortfall, or a block of
// zeros after whole blocks.
inline Bytes PaddedValue(Bytes value) {
  const size_t pad = 16 - value.size() % 16;
  value.insert(value.end(), pad, pad == 16 ? 0 : static_cast<uint8_t>(pad));
  return value;
}

}  // namespace p11::tests
