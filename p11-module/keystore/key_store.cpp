#include "p11-module/keystore/key_store.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "base/secret.h"
#include "p11-module/gm/sm.h"
#include "p11-module/store/file_io.h"
#include "p11-module/store/soft_device_store.h"
#include "platform/folders.h"

namespace p11::keystore {
namespace {

struct Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;
using Bags = Owned<STACK_OF(PKCS12_SAFEBAG)>;
using Safes = Owned<STACK_OF(PKCS7)>;

std::string CertPath(const std::string& dir, bool sign) {
  return dir + "/" + (sign ? store::kSignCertFile : kEncCertFile);
}

Owned<PKCS12> Decode(const Bytes& der) {
  const unsigned char* p = der.data();
  Owned<PKCS12> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (p12 && p != der.data() + der.size()) p12.reset();
  return p12;
}

// A store opens when its MAC, if it has one, holds under the password.
Owned<PKCS12> DecodeWith(const Bytes& der, const std::string& pass) {
  Owned<PKCS12> p12 = Decode(der);
  if (p12 && PKCS12_mac_present(p12.get()) &&
      PKCS12_verify_mac(p12.get(), pass.data(), static_cast<int>(pass.size())) != 1)
    p12.reset();
  return p12;
}

// The bags of a safe: plain, or decrypted with the password; none for any other kind.
Bags SafeBags(PKCS7* p7, const std::string& pass) {
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data:
      return Bags(PKCS12_unpack_p7data(p7));
    case NID_pkcs7_encrypted:
      return Bags(PKCS12_unpack_p7encdata(p7, pass.data(), static_cast<int>(pass.size())));
    default:
      return nullptr;
  }
}

// The SM2 key pair of a private key; none for any other key.
std::optional<KeyPair> PairOf(const EVP_PKEY* key) {
  char group[32] = {};
  if (!key ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1 ||
      std::string_view(group) != "SM2")
    return std::nullopt;
  auto pub = gm::Sm2PublicPoint(key);
  auto d = gm::Sm2PrivateScalar(key);
  if (!pub || !d) return std::nullopt;
  return KeyPair{{pub->first, pub->second}, *d};
}

struct StoreKey {
  KeyPair pair;
  uint8_t usage = 0;
};

std::optional<StoreKey> ShroudedKey(const PKCS12_SAFEBAG* bag, const std::string& pass) {
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) return std::nullopt;
  Owned<PKCS8_PRIV_KEY_INFO> p8(
      PKCS12_decrypt_skey(bag, pass.data(), static_cast<int>(pass.size())));
  if (!p8) return std::nullopt;
  Owned<EVP_PKEY> key(EVP_PKCS82PKEY(p8.get()));
  auto pair = PairOf(key.get());
  if (!pair) return std::nullopt;
  StoreKey out{*pair, 0};
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS8_pkey_get0_attrs(p8.get());
  int at = X509at_get_attr_by_NID(attrs, NID_key_usage, -1);
  if (at >= 0) {
    ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, at), 0);
    if (v && v->type == V_ASN1_BIT_STRING && v->value.bit_string->length > 0)
      out.usage = v->value.bit_string->data[0];
  }
  return out;
}

Owned<X509> CertOfBag(const PKCS12_SAFEBAG* bag) {
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag ||
      PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
    return nullptr;
  return Owned<X509>(PKCS12_SAFEBAG_get1_cert(bag));
}

std::optional<Bytes> Der(X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  if (n <= 0) return std::nullopt;
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

// The key of a certificate file of the device, when the file is there.
struct CertFile {
  bool present = false;
  std::optional<Point> point;
};

CertFile ReadCertFile(const std::string& path) {
  CertFile f;
  auto der = store::ReadWhole(path);
  f.present = der && !der->empty();
  if (f.present) f.point = CertificatePoint(*der);
  return f;
}

bool Fits(const CertFile& file, const Point& p) { return !file.present || file.point == p; }

// The library's key of a pair, checked to be one: the scalar gives the point.
Owned<EVP_PKEY> KeyOf(const KeyPair& k) {
  gm::Sm2Key key = gm::Sm2KeyFromParts(k.pub.x, k.pub.y, k.d);
  if (!key) return nullptr;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1) return nullptr;
  return Owned<EVP_PKEY>(key.release());
}

// Adds the key's shrouded bag, as the module writes it, to bags.
bool AddKeyBag(STACK_OF(PKCS12_SAFEBAG) * *bags, EVP_PKEY* key, bool sign,
               const std::string& pass) {
  return PKCS12_add_key(bags, key, sign ? kSignUsage : kExchangeUsage, kKeyIterations,
                        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, pass.c_str()) != nullptr;
}

bool PushSafe(STACK_OF(PKCS7) * safes, PKCS7* p7) {
  if (p7 && sk_PKCS7_push(safes, p7)) return true;
  PKCS7_free(p7);
  return false;
}

struct MacParams {
  const EVP_MD* md = EVP_sha1();
  int saltLen = 8;
  int iter = 1;
};

// The MAC of an existing store, so that it is made again the same way.
MacParams MacOf(const PKCS12* p12) {
  MacParams out;
  if (!PKCS12_mac_present(p12)) return out;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(nullptr, &alg, &salt, &iter, p12);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  if (const EVP_MD* md = EVP_get_digestbynid(OBJ_obj2nid(oid))) out.md = md;
  if (salt && salt->length > 0) out.saltLen = salt->length;
  if (iter) out.iter = static_cast<int>(std::max<long>(1, ASN1_INTEGER_get(iter)));
  return out;
}

// The safes of an existing store with the certificate and key added: in each plain safe that
// holds a key, a certificate of the same key gives way to the new one, and the key joins unless
// the store has it already. A store where no plain safe holds a key gets a safe of its own.
std::optional<Safes> UpdatedSafes(PKCS12* p12, const std::string& pass, X509* cert, EVP_PKEY* key,
                                  const KeyPair& pair, bool sign) {
  Safes old(PKCS12_unpack_authsafes(p12));
  if (!old) return std::nullopt;
  // Whether the store holds the key already, in any safe.
  bool haveKey = false;
  std::vector<Bags> contents;
  for (int i = 0; i < sk_PKCS7_num(old.get()); ++i) {
    Bags bags = SafeBags(sk_PKCS7_value(old.get(), i), pass);
    if (!bags) return std::nullopt;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      auto k = ShroudedKey(sk_PKCS12_SAFEBAG_value(bags.get(), j), pass);
      if (k && k->pair.pub == pair.pub) haveKey = true;
    }
    contents.push_back(std::move(bags));
  }
  Safes out(sk_PKCS7_new_null());
  if (!out) return std::nullopt;
  bool placed = false;
  for (int i = 0; i < sk_PKCS7_num(old.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(old.get(), i);
    STACK_OF(PKCS12_SAFEBAG)* bags = contents[static_cast<size_t>(i)].get();
    bool holdsKey = false;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      int nid = PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags, j));
      holdsKey = holdsKey || nid == NID_pkcs8ShroudedKeyBag || nid == NID_keyBag;
    }
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_data || !holdsKey) {
      // Kept as it is.
      sk_PKCS7_set(old.get(), i, nullptr);
      if (!PushSafe(out.get(), p7)) return std::nullopt;
      continue;
    }
    for (int j = sk_PKCS12_SAFEBAG_num(bags) - 1; j >= 0; --j) {
      Owned<X509> c = CertOfBag(sk_PKCS12_SAFEBAG_value(bags, j));
      auto der = c ? Der(c.get()) : std::nullopt;
      if (der && CertificatePoint(*der) == pair.pub)
        PKCS12_SAFEBAG_free(sk_PKCS12_SAFEBAG_delete(bags, j));
    }
    if (!placed) {
      if (!PKCS12_add_cert(&bags, cert)) return std::nullopt;
      if (!haveKey && !AddKeyBag(&bags, key, sign, pass)) return std::nullopt;
      placed = true;
    }
    if (!PushSafe(out.get(), PKCS12_pack_p7data(bags))) return std::nullopt;
  }
  if (!placed) {
    Bags bags(sk_PKCS12_SAFEBAG_new_null());
    STACK_OF(PKCS12_SAFEBAG)* raw = bags.get();
    if (!raw || !PKCS12_add_cert(&raw, cert) || (!haveKey && !AddKeyBag(&raw, key, sign, pass)) ||
        !PushSafe(out.get(), PKCS12_pack_p7data(raw)))
      return std::nullopt;
  }
  return out;
}

}  // namespace

bool IsPair(const KeyPair& key) { return KeyOf(key) != nullptr; }

std::optional<StoreContents> OpenKeyStore(const std::string& certDir, std::string_view password) {
  const std::string pass(password);
  auto der = store::ReadWhole(certDir + "/" + store::kKeyStoreFile);
  if (!der) return std::nullopt;
  Owned<PKCS12> p12 = DecodeWith(*der, pass);
  if (!p12) return std::nullopt;
  Safes safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return std::nullopt;
  const CertFile signFile = ReadCertFile(CertPath(certDir, true));
  const CertFile encFile = ReadCertFile(CertPath(certDir, false));
  StoreContents out;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    Bags bags = SafeBags(sk_PKCS7_value(safes.get(), i), pass);
    if (!bags) continue;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
      if (auto k = ShroudedKey(bag, pass)) {
        if ((k->usage & kSignUsage) && !out.sign && Fits(signFile, k->pair.pub)) {
          out.sign = k->pair;
        } else if ((k->usage & kExchangeUsage) && !out.enc && Fits(encFile, k->pair.pub)) {
          out.enc = k->pair;
        }
        base::Wipe(k->pair.d.data(), k->pair.d.size());
        continue;
      }
      Owned<X509> cert = CertOfBag(bag);
      if (!cert) continue;
      auto certDer = Der(cert.get());
      auto point = certDer ? CertificatePoint(*certDer) : std::nullopt;
      if (!point) continue;
      const uint32_t usage = X509_get_key_usage(cert.get());
      if ((usage & kSignUsage) && !out.signCert && Fits(signFile, *point)) {
        out.signCert = certDer;
      } else if ((usage & kExchangeUsage) && !out.encCert && Fits(encFile, *point)) {
        out.encCert = certDer;
      }
    }
  }
  return out;
}

CK_RV ImportCertificate(const std::string& certDir, std::string_view password, bool sign,
                        std::span<const uint8_t> certDer, const KeyPair& pair) {
  const std::string pass(password);
  auto point = CertificatePoint(certDer);
  if (!point || *point != pair.pub) return CKR_DATA_INVALID;
  Owned<EVP_PKEY> key = KeyOf(pair);
  const unsigned char* p = certDer.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
  if (!key || !cert) return CKR_DATA_INVALID;

  const std::string pfx = certDir + "/" + store::kKeyStoreFile;
  Owned<PKCS12> made;
  if (!platform::PathExists(pfx)) {
    Bags bags(sk_PKCS12_SAFEBAG_new_null());
    STACK_OF(PKCS12_SAFEBAG)* raw = bags.get();
    Safes safes(sk_PKCS7_new_null());
    if (!raw || !safes || !PKCS12_add_cert(&raw, cert.get()) ||
        !AddKeyBag(&raw, key.get(), sign, pass) || !PushSafe(safes.get(), PKCS12_pack_p7data(raw)))
      return CKR_FUNCTION_FAILED;
    made.reset(PKCS12_init(NID_pkcs7_data));
    if (!made || PKCS12_pack_authsafes(made.get(), safes.get()) != 1) return CKR_FUNCTION_FAILED;
    MacParams mac;
    if (PKCS12_set_mac(made.get(), pass.data(), static_cast<int>(pass.size()), nullptr, mac.saltLen,
                       mac.iter, mac.md) != 1)
      return CKR_FUNCTION_FAILED;
  } else {
    auto der = store::ReadWhole(pfx);
    if (!der) return CKR_DEVICE_ERROR;
    Owned<PKCS12> old = DecodeWith(*der, pass);
    if (!old) return CKR_FUNCTION_FAILED;
    auto safes = UpdatedSafes(old.get(), pass, cert.get(), key.get(), pair, sign);
    if (!safes) return CKR_FUNCTION_FAILED;
    made.reset(PKCS12_init(NID_pkcs7_data));
    MacParams mac = MacOf(old.get());
    if (!made || PKCS12_pack_authsafes(made.get(), safes->get()) != 1 ||
        PKCS12_set_mac(made.get(), pass.data(), static_cast<int>(pass.size()), nullptr, mac.saltLen,
                       mac.iter, mac.md) != 1)
      return CKR_FUNCTION_FAILED;
  }
  unsigned char* buf = nullptr;
  int n = i2d_PKCS12(made.get(), &buf);
  if (n <= 0) return CKR_FUNCTION_FAILED;
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  if (!platform::MakeFolders(certDir, 0700) ||
      !store::ReplaceFile(certDir, store::kKeyStoreFile, out) ||
      !store::ReplaceFile(certDir, sign ? store::kSignCertFile : kEncCertFile,
                          Bytes(certDer.begin(), certDer.end())))
    return CKR_DEVICE_ERROR;
  return CKR_OK;
}

std::optional<KeyPair> GenerateKeyPair() {
  gm::Sm2Key key = gm::GenerateSm2Key();
  auto pub = gm::Sm2PublicPoint(key.get());
  auto d = gm::Sm2PrivateScalar(key.get());
  if (!pub || !d) return std::nullopt;
  return KeyPair{{pub->first, pub->second}, *d};
}

std::optional<KeyPair> OpenEnvelopedKey(const EnvelopedKey& blob, const KeyPair& signKey) {
  Owned<EVP_PKEY> key = KeyOf(signKey);
  if (!key) return std::nullopt;
  auto plain = gm::Sm2DecryptDer(key.get(), Sm2CipherDer(blob));
  if (!plain) return std::nullopt;
  std::optional<Bytes> d;
  if (plain->size() >= 16) d = gm::Sm4Ecb(false, std::span(plain->data(), 16), blob.encryptedKey);
  base::Wipe(plain->data(), plain->size());
  if (!d) return std::nullopt;
  KeyPair out;
  out.pub = blob.publicKey;
  std::copy(d->begin(), d->end(), out.d.begin());
  base::Wipe(d->data(), d->size());
  // The key must be the one the blob names.
  if (!KeyOf(out)) return std::nullopt;
  return out;
}

}  // namespace p11::keystore
