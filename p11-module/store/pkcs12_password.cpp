#include "p11-module/store/pkcs12_password.h"

#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace p11::store {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using P8 =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

struct BagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
};
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;
struct SafesFree {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;

P12 Decode(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (p12 && p != der.data() + der.size()) p12.reset();
  return p12;
}

// How a password-based encryption was made, so that it is made again the same way.
struct PbeParams {
  int pbeNid = NID_undef;     // a PKCS#12 PBE, or NID_undef for PBES2
  int cipherNid = NID_undef;  // the PBES2 cipher
  int prfNid = NID_hmacWithSHA1;
  int iter = 1;
  int saltLen = 8;
};

std::optional<PbeParams> ReadPbe(const X509_ALGOR* alg) {
  if (alg == nullptr) return std::nullopt;
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) return std::nullopt;
  const ASN1_TYPE* param = alg->parameter;
  PbeParams out;
  int nid = OBJ_obj2nid(oid);
  if (nid == NID_pbes2) {
    std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>> p2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), param)));
    if (!p2 || !p2->keyfunc || !p2->encryption ||
        OBJ_obj2nid(p2->keyfunc->algorithm) != NID_id_pbkdf2)
      return std::nullopt;
    std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM, PBKDF2PARAM_free>> kdf(
        static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
    if (!kdf || !kdf->salt || kdf->salt->type != V_ASN1_OCTET_STRING) return std::nullopt;
    out.cipherNid = OBJ_obj2nid(p2->encryption->algorithm);
    if (kdf->prf) out.prfNid = OBJ_obj2nid(kdf->prf->algorithm);
    out.iter = static_cast<int>(ASN1_INTEGER_get(kdf->iter));
    out.saltLen = kdf->salt->value.octet_string->length;
  } else {
    std::unique_ptr<PBEPARAM, Deleter<PBEPARAM, PBEPARAM_free>> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param)));
    if (!pbe) return std::nullopt;
    out.pbeNid = nid;
    out.iter = static_cast<int>(ASN1_INTEGER_get(pbe->iter));
    out.saltLen = pbe->salt->length;
  }
  if (out.iter < 1 || out.saltLen < 1) return std::nullopt;
  return out;
}

// The shrouded key of a bag under the new password, in a new bag with the old one's attributes.
PKCS12_SAFEBAG* ReshroudKey(const PKCS12_SAFEBAG* bag, std::string_view oldPass,
                            std::string_view newPass) {
  const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  auto params = ReadPbe(alg);
  if (!params) return nullptr;
  P8 p8(PKCS8_decrypt(sig, oldPass.data(), static_cast<int>(oldPass.size())));
  if (!p8) return nullptr;
  X509_SIG* made = nullptr;
  if (params->pbeNid != NID_undef) {
    made = PKCS8_encrypt(params->pbeNid, nullptr, newPass.data(), static_cast<int>(newPass.size()),
                         nullptr, params->saltLen, params->iter, p8.get());
  } else if (const EVP_CIPHER* c = EVP_get_cipherbynid(params->cipherNid)) {
    X509_ALGOR* pbe =
        PKCS5_pbe2_set_iv(c, params->iter, nullptr, params->saltLen, nullptr, params->prfNid);
    if (pbe) {
      made = PKCS8_set0_pbe(newPass.data(), static_cast<int>(newPass.size()), p8.get(), pbe);
      if (!made) X509_ALGOR_free(pbe);
    }
  }
  if (!made) return nullptr;
  PKCS12_SAFEBAG* out = PKCS12_SAFEBAG_create0_pkcs8(made);
  if (!out) {
    X509_SIG_free(made);
    return nullptr;
  }
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS12_SAFEBAG_get0_attrs(bag);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    const ASN1_OBJECT* obj = X509_ATTRIBUTE_get0_object(a);
    for (int j = 0; j < X509_ATTRIBUTE_count(a); ++j) {
      ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(a, j);
      bool ok = false;
      if (v && v->type != V_ASN1_BOOLEAN && v->type != V_ASN1_NULL && v->type != V_ASN1_OBJECT) {
        const ASN1_STRING* s = v->value.asn1_string;
        char oid[128];
        if (OBJ_obj2txt(oid, sizeof oid, obj, 1) > 0)
          ok = PKCS12_add1_attr_by_txt(out, oid, v->type, ASN1_STRING_get0_data(s),
                                       ASN1_STRING_length(s)) == 1;
      }
      if (!ok) {
        PKCS12_SAFEBAG_free(out);
        return nullptr;
      }
    }
  }
  return out;
}

}  // namespace

bool Pkcs12AcceptsPassword(std::span<const uint8_t> der, std::string_view password) {
  P12 p12 = Decode(der);
  return p12 && PKCS12_mac_present(p12.get()) &&
         PKCS12_verify_mac(p12.get(), password.data(), static_cast<int>(password.size())) == 1;
}

std::optional<Bytes> ChangePkcs12Password(std::span<const uint8_t> der, std::string_view oldPass,
                                          std::string_view newPass) {
  P12 p12 = Decode(der);
  const int oldLen = static_cast<int>(oldPass.size());
  const int newLen = static_cast<int>(newPass.size());
  if (!p12 || !PKCS12_mac_present(p12.get()) ||
      PKCS12_verify_mac(p12.get(), oldPass.data(), oldLen) != 1)
    return std::nullopt;
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* macAlg = nullptr;
  const ASN1_OCTET_STRING* macSalt = nullptr;
  const ASN1_INTEGER* macIter = nullptr;
  PKCS12_get0_mac(&mac, &macAlg, &macSalt, &macIter, p12.get());
  const ASN1_OBJECT* macOid = nullptr;
  X509_ALGOR_get0(&macOid, nullptr, nullptr, macAlg);
  const EVP_MD* md = EVP_get_digestbynid(OBJ_obj2nid(macOid));
  if (!md || !macSalt) return std::nullopt;

  Safes safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return std::nullopt;
  Safes made(sk_PKCS7_new_null());
  if (!made) return std::nullopt;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    const int kind = OBJ_obj2nid(p7->type);
    Bags bags;
    std::optional<PbeParams> safePbe;
    if (kind == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(p7));
    } else if (kind == NID_pkcs7_encrypted) {
      if (!p7->d.encrypted || !p7->d.encrypted->enc_data) return std::nullopt;
      safePbe = ReadPbe(p7->d.encrypted->enc_data->algorithm);
      if (!safePbe) return std::nullopt;
      bags.reset(PKCS12_unpack_p7encdata(p7, oldPass.data(), oldLen));
    } else {
      return std::nullopt;
    }
    if (!bags) return std::nullopt;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
      if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) continue;
      PKCS12_SAFEBAG* fresh = ReshroudKey(bag, oldPass, newPass);
      if (!fresh) return std::nullopt;
      sk_PKCS12_SAFEBAG_set(bags.get(), j, fresh);
      PKCS12_SAFEBAG_free(bag);
    }
    PKCS7* out = nullptr;
    if (!safePbe) {
      out = PKCS12_pack_p7data(bags.get());
    } else {
      int nid = safePbe->pbeNid != NID_undef ? safePbe->pbeNid : safePbe->cipherNid;
      out = PKCS12_pack_p7encdata(nid, newPass.data(), newLen, nullptr, safePbe->saltLen,
                                  safePbe->iter, bags.get());
    }
    if (!out) return std::nullopt;
    if (!sk_PKCS7_push(made.get(), out)) {
      PKCS7_free(out);
      return std::nullopt;
    }
  }
  P12 fresh(PKCS12_init(NID_pkcs7_data));
  if (!fresh || PKCS12_pack_authsafes(fresh.get(), made.get()) != 1) return std::nullopt;
  long iter = macIter ? ASN1_INTEGER_get(macIter) : 1;
  if (PKCS12_set_mac(fresh.get(), newPass.data(), newLen, nullptr, macSalt->length,
                     static_cast<int>(iter), md) != 1)
    return std::nullopt;
  unsigned char* buf = nullptr;
  int n = i2d_PKCS12(fresh.get(), &buf);
  if (n <= 0) return std::nullopt;
  Bytes result(buf, buf + n);
  OPENSSL_free(buf);
  return result;
}

}  // namespace p11::store
