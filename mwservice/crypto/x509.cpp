#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "mwservice/crypto/crypto.h"
#include "mwservice/crypto/ossl.h"

namespace mw::crypto {
namespace {

tl::unexpected<Error> X509Fail(const char* fallback) {
  return Fail(std::string("x509: ") + ossl::LastError(fallback));
}

std::string Dotted(const ASN1_OBJECT* obj) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
  big.resize(static_cast<size_t>(n));
  return big;
}

template <class F>
Bytes I2d(F f) {
  unsigned char* p = nullptr;
  int n = f(&p);
  Bytes out;
  if (n > 0) out.assign(p, p + n);
  OPENSSL_free(p);
  return out;
}

bool IsTextType(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
      return true;
    default:
      return false;
  }
}

X509Name ReadName(const X509_NAME* name) {
  X509Name out;
  out.der = I2d([&](unsigned char** p) { return i2d_X509_NAME(name, p); });
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    NameAttribute a;
    a.oid = Dotted(X509_NAME_ENTRY_get_object(e));
    if (IsTextType(ASN1_STRING_type(v))) {
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, v);
      if (n >= 0) {
        a.value.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
        a.isText = true;
      }
      OPENSSL_free(utf8);
    }
    out.attributes.push_back(std::move(a));
  }
  return out;
}

Status ReadSerial(const X509* x, X509Certificate& c) {
  const ASN1_INTEGER* sn = X509_get0_serialNumber(x);
  c.serialDer = I2d([&](unsigned char** p) { return i2d_ASN1_INTEGER(sn, p); });
  ossl::Bn bn(ASN1_INTEGER_to_BN(sn, nullptr));
  if (!bn) return X509Fail("malformed serial number");
  char* dec = BN_bn2dec(bn.get());
  char* hex = BN_bn2hex(bn.get());
  if (dec == nullptr || hex == nullptr) {
    OPENSSL_free(dec);
    OPENSSL_free(hex);
    return X509Fail("malformed serial number");
  }
  c.serialDecimal = dec;
  std::string h = hex;
  OPENSSL_free(dec);
  OPENSSL_free(hex);
  // BN_bn2hex writes whole bytes; the id form has no leading zero digit.
  bool neg = !h.empty() && h[0] == '-';
  size_t start = neg ? 1 : 0;
  size_t nz = h.find_first_not_of('0', start);
  c.serialHex = (neg ? "-" : "") + (nz == std::string::npos ? std::string("0") : h.substr(nz));
  return {};
}

Status ReadExtensions(const X509* x, X509Certificate& c) {
  int count = X509_get_ext_count(x);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    X509Extension ext;
    ext.oid = Dotted(X509_EXTENSION_get_object(e));
    ext.critical = X509_EXTENSION_get_critical(e) == 1;
    ext.value.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
    if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_key_usage) {
      // Read here rather than through X509_get_key_usage, which reports every usage when the
      // extension is absent.
      const unsigned char* p = ext.value.data();
      ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(ext.value.size()));
      if (bits == nullptr) return X509Fail("invalid key usage");
      for (int b = 0; b < 9; ++b) {
        if (ASN1_BIT_STRING_get_bit(bits, b)) c.keyUsage |= 1u << b;
      }
      ASN1_BIT_STRING_free(bits);
    }
    c.extensions.push_back(std::move(ext));
  }
  return {};
}

// A time that does not read stays 0: the certificate is still usable for everything else.
void ReadValidity(const X509* x, X509Certificate& c) {
  for (auto [t, out] : {std::pair{X509_get0_notBefore(x), &c.notBefore},
                        std::pair{X509_get0_notAfter(x), &c.notAfter}}) {
    struct tm tm {};
    if (t != nullptr && ASN1_TIME_to_tm(t, &tm) == 1) *out = static_cast<int64_t>(timegm(&tm));
  }
  ERR_clear_error();
}

Bytes BnParam(const EVP_PKEY* k, const char* name, int pad) {
  BIGNUM* v = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(k, name, &v) == 1) {
    int n = pad > 0 ? pad : BN_num_bytes(v);
    out.resize(static_cast<size_t>(n));
    if (BN_bn2binpad(v, out.data(), n) < 0) out.clear();
  }
  BN_free(v);
  return out;
}

// A key under the SM2 algorithm identifier that OpenSSL did not load (it wants the curve named
// in the parameters): the point is read from the key bits on the SM2 curve, which also checks
// that it lies there. Parameters other than none, NULL or the SM2 curve name a foreign curve.
ossl::PKey Sm2KeyFromBits(X509_PUBKEY* spki) {
  const unsigned char* bits = nullptr;
  int n = 0;
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &n, &alg, spki) != 1 || n <= 0) return nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  if (ptype != V_ASN1_UNDEF && ptype != V_ASN1_NULL &&
      !(ptype == V_ASN1_OBJECT && OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)) == NID_sm2)) {
    return nullptr;
  }
  ossl::ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, bits,
                                        static_cast<size_t>(n))) {
    return nullptr;
  }
  return ossl::FromParams("SM2", bld.get());
}

void ReadSm2Point(const EVP_PKEY* k, X509Certificate& c) {
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
          1 ||
      std::string_view(group, len) != SN_sm2) {
    return;
  }
  Bytes px = BnParam(k, OSSL_PKEY_PARAM_EC_PUB_X, 32),
        py = BnParam(k, OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  if (px.size() != 32 || py.size() != 32) return;
  std::copy(px.begin(), px.end(), c.sm2Key.x.begin());
  std::copy(py.begin(), py.end(), c.sm2Key.y.begin());
  c.sm2Curve = true;
}

void ReadKey(X509* x, X509Certificate& c) {
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(x);
  ASN1_OBJECT* alg = nullptr;
  X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, spki);
  const int nid = OBJ_obj2nid(alg);
  switch (nid) {
    case NID_rsaEncryption:
      c.keyAlgorithm = KeyAlgorithm::RSA;
      break;
    case NID_dsa:
      c.keyAlgorithm = KeyAlgorithm::DSA;
      break;
    case NID_X9_62_id_ecPublicKey:
    case NID_sm2:  // some CAs name an SM2 key by the SM2 identifier instead
      c.keyAlgorithm = KeyAlgorithm::EC;
      break;
    default:
      c.keyAlgorithm = KeyAlgorithm::Unknown;
      return;
  }
  EVP_PKEY* k = X509_get0_pubkey(x);  // owned by the certificate
  ERR_clear_error();
  if (c.keyAlgorithm == KeyAlgorithm::EC) {
    ossl::PKey own;
    if (k == nullptr && nid == NID_sm2) {
      own = Sm2KeyFromBits(spki);
      k = own.get();
    }
    if (k != nullptr) ReadSm2Point(k, c);
  } else if (k != nullptr && c.keyAlgorithm == KeyAlgorithm::RSA) {
    c.rsaKey.modulus = BnParam(k, OSSL_PKEY_PARAM_RSA_N, 0);
    c.rsaKey.exponent = BnParam(k, OSSL_PKEY_PARAM_RSA_E, 0);
  }
  ERR_clear_error();
}

}  // namespace

Result<X509Certificate> ParseX509(ByteView der) {
  const unsigned char* p = der.data();
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return X509Fail("malformed certificate");
  if (p != der.data() + der.size()) return Fail("x509: trailing data");
  X509Certificate c;
  c.der.assign(der.begin(), der.end());
  MW_TRY(ReadSerial(x.get(), c));
  c.subject = ReadName(X509_get_subject_name(x.get()));
  c.issuer = ReadName(X509_get_issuer_name(x.get()));
  MW_TRY(ReadExtensions(x.get(), c));
  ReadValidity(x.get(), c);
  c.publicKeyInfo =
      I2d([&](unsigned char** p) { return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), p); });
  ReadKey(x.get(), c);
  return c;
}

}  // namespace mw::crypto
