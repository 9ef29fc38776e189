#include "softskf/certgen/certgen.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/crypto/ossl.h"

namespace softskf::certgen {
namespace {

constexpr char kSm2Id[] = "1234567812345678";

using base::crypto::BioPtr;
using base::crypto::ExtPtr;
using base::crypto::MdCtx;
using base::crypto::ParamBld;
using base::crypto::Params;
using base::crypto::PKey;
using base::crypto::PKeyCtx;
using base::crypto::X509Ptr;
using BnPtr = base::crypto::Bn;

tl::unexpected<base::Error> SslFail(std::string what) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  ERR_clear_error();
  return base::Fail("certgen: " + what);
}

std::string BioText(BIO* bio) {
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  return std::string(p, n > 0 ? static_cast<size_t>(n) : 0);
}

KeyType TypeOf(EVP_PKEY* k) { return EVP_PKEY_is_a(k, "RSA") ? KeyType::RSA : KeyType::SM2; }

base::Result<Key> ToKey(EVP_PKEY* k) {
  BioPtr priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(priv.get(), k, nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_PUBKEY(pub.get(), k)) {
    return SslFail("writing key");
  }
  return Key{TypeOf(k), BioText(priv.get()), BioText(pub.get())};
}

base::Result<PKey> ReadPrivate(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!k) return SslFail("reading private key");
  return k;
}

base::Result<PKey> ReadPublic(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey k(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!k) return SslFail("reading public key");
  return k;
}

base::Result<std::string> PublicPem(EVP_PKEY* k) {
  BioPtr pub(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PUBKEY(pub.get(), k)) return SslFail("writing public key");
  return BioText(pub.get());
}

base::Result<std::string> FromData(const char* type, OSSL_PARAM_BLD* bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return SslFail(std::string("building ") + type + " public key");
  }
  PKey k(raw);
  return PublicPem(k.get());
}

base::Status AddName(X509_NAME* name, const Name& entries) {
  for (const auto& e : entries) {
    ASN1_OBJECT* obj = OBJ_txt2obj(e.field.c_str(), 0);
    if (obj == nullptr) return SslFail("unknown name field " + e.field);
    int ok = X509_NAME_add_entry_by_OBJ(name, obj, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(e.value.data()),
                                        static_cast<int>(e.value.size()), -1, 0);
    ASN1_OBJECT_free(obj);
    if (!ok) return SslFail("name field " + e.field);
  }
  return {};
}

base::Status AddConfExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) return SslFail(value);
  return {};
}

base::Status AddKeyUsage(X509* cert, uint32_t bits, bool critical) {
  ASN1_BIT_STRING* bs = ASN1_BIT_STRING_new();
  for (int i = 0; i < 9; ++i) {
    if (bits & (1u << i)) ASN1_BIT_STRING_set_bit(bs, i, 1);
  }
  // A key-usage extension with no bit set is kept as an empty BIT STRING.
  int ok = X509_add1_ext_i2d(cert, NID_key_usage, bs, critical ? 1 : 0, X509V3_ADD_DEFAULT);
  ASN1_BIT_STRING_free(bs);
  if (ok != 1) return SslFail("key usage");
  return {};
}

base::Status AddRawExt(X509* cert, const Extension& e) {
  ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
  if (obj == nullptr) return SslFail("extension oid " + e.oid);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, e.value.data(), static_cast<int>(e.value.size()));
  ExtPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, os));
  ASN1_OCTET_STRING_free(os);
  ASN1_OBJECT_free(obj);
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) return SslFail("extension " + e.oid);
  return {};
}

base::Status SetSerial(X509* cert, const std::string& hex) {
  BnPtr bn(BN_new());
  if (hex.empty()) {
    unsigned char r[16];
    if (RAND_bytes(r, sizeof r) != 1) return SslFail("random serial");
    r[0] &= 0x7f;
    r[0] |= 0x40;  // keep all 16 bytes and a positive value
    BN_bin2bn(r, sizeof r, bn.get());
  } else {
    BIGNUM* p = bn.release();
    if (BN_hex2bn(&p, hex.c_str()) != static_cast<int>(hex.size())) {
      BN_free(p);
      return SslFail("serial " + hex);
    }
    bn.reset(p);
  }
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn.get(), nullptr);
  int ok = serial != nullptr && X509_set_serialNumber(cert, serial);
  ASN1_INTEGER_free(serial);
  if (!ok) return SslFail("serial");
  return {};
}

base::Status Sign(X509* cert, EVP_PKEY* key) {
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  bool sm2 = EVP_PKEY_is_a(key, "SM2");
  if (EVP_DigestSignInit_ex(md.get(), &pctx, sm2 ? "SM3" : "SHA256", nullptr, nullptr, key,
                            nullptr) != 1) {
    return SslFail("sign init");
  }
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof kSm2Id - 1) != 1) {
    return SslFail("sm2 id");
  }
  if (X509_sign_ctx(cert, md.get()) <= 0) return SslFail("signing certificate");
  return {};
}

Bytes DerOf(X509* cert) {
  unsigned char* p = nullptr;
  int n = i2d_X509(cert, &p);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// Everything but the extensions that depend on the issuer.
base::Result<X509Ptr> Start(const Name& subject, EVP_PKEY* pub, const std::string& serialHex,
                            int64_t notBefore, int64_t notAfter) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), 2)) return SslFail("new certificate");
  MW_TRY(SetSerial(cert.get(), serialHex));
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBefore)) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfter))) {
    return SslFail("validity");
  }
  if (auto s = AddName(X509_get_subject_name(cert.get()), subject); !s) {
    return Fail(s.error());
  }
  if (!X509_set_pubkey(cert.get(), pub)) return SslFail("public key");
  return cert;
}

base::Status SetSm2KeyAlg(X509* cert, Sm2KeyAlg form) {
  if (form == Sm2KeyAlg::EcPublicKey || !EVP_PKEY_is_a(X509_get0_pubkey(cert), "SM2")) return {};
  // The objects are OpenSSL's static ones; the key bits stay as they are.
  ASN1_OBJECT* sm2 = OBJ_nid2obj(NID_sm2);
  const bool curve = form == Sm2KeyAlg::Sm2;
  if (!X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), sm2, curve ? V_ASN1_OBJECT : V_ASN1_UNDEF,
                              curve ? sm2 : nullptr, nullptr, 0)) {
    return SslFail("SM2 key algorithm");
  }
  return {};
}

// Runs an OpenSSL call that is asked for the output size first and then for the output.
template <class F>
base::Result<Bytes> TwoStep(F call, const char* what) {
  size_t n = 0;
  if (call(nullptr, &n) != 1) return SslFail(what);
  Bytes out(n);
  if (call(out.data(), &n) != 1) return SslFail(what);
  out.resize(n);
  return out;
}

}  // namespace

std::string Cert::Pem() const {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), x.get());
  return BioText(bio.get());
}

base::Result<Key> GenerateKey(KeyType type, int rsaBits) {
  PKey k(type == KeyType::SM2
             ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
             : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(rsaBits)));
  if (!k) return SslFail("key generation");
  return ToKey(k.get());
}

base::Result<Key> LoadKey(std::string_view privatePem) {
  MW_TRY_ASSIGN(auto&& k, ReadPrivate(privatePem));
  return ToKey(k.get());
}

base::Result<std::string> Sm2PublicPemFromPoint(std::span<const uint8_t> point) {
  if (point.size() != 65 || point[0] != 0x04) return base::Fail("certgen: SM2 point not 04|X|Y");
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return SslFail("SM2 parameters");
  }
  return FromData("SM2", bld.get());
}

base::Result<std::string> RsaPublicPemFromParts(std::span<const uint8_t> modulus,
                                                std::span<const uint8_t> exponent) {
  BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return SslFail("RSA parameters");
  }
  return FromData("RSA", bld.get());
}

base::Result<Ca> MakeCa(KeyType type, const Name& subject, int64_t lifetimeSeconds) {
  auto key = GenerateKey(type);
  MW_TRY(key);
  MW_TRY_ASSIGN(auto&& priv, ReadPrivate(key->privatePem));
  MW_TRY_ASSIGN(auto&& cert, Start(subject, priv.get(), "", -3600, lifetimeSeconds));
  X509* x = cert.get();
  if (!X509_set_issuer_name(x, X509_get_subject_name(x))) return SslFail("issuer");
  base::Status s = AddConfExt(x, x, NID_basic_constraints, "critical,CA:TRUE");
  if (s) s = AddKeyUsage(x, kKeyCertSign | kCrlSign, true);
  if (s) s = AddConfExt(x, x, NID_subject_key_identifier, "hash");
  if (s) s = Sign(x, priv.get());
  MW_TRY(s);
  return Ca{*std::move(key), Cert{DerOf(x)}};
}

base::Result<Ca> LoadCa(std::string_view keyPem, std::string_view certPem) {
  auto key = LoadKey(keyPem);
  MW_TRY(key);
  auto der = CertDerFromPem(certPem);
  MW_TRY(der);
  return Ca{*std::move(key), Cert{*std::move(der)}};
}

base::Result<Cert> Issue(const Ca& ca, const CertSpec& spec) {
  MW_TRY_ASSIGN(auto&& caKey, ReadPrivate(ca.key.privatePem));
  const unsigned char* p = ca.cert.der.data();
  X509Ptr caCert(d2i_X509(nullptr, &p, static_cast<long>(ca.cert.der.size())));
  if (!caCert) return SslFail("reading CA certificate");
  MW_TRY_ASSIGN(auto&& pub, ReadPublic(spec.publicPem));
  auto cert =
      Start(spec.subject, pub.get(), spec.serialHex, spec.notBeforeSeconds, spec.notAfterSeconds);
  MW_TRY(cert);
  X509* x = cert->get();
  MW_TRY(SetSm2KeyAlg(x, spec.sm2KeyAlg));
  if (!X509_set_issuer_name(x, X509_get_subject_name(caCert.get()))) return SslFail("issuer");
  if (auto s = AddConfExt(x, caCert.get(), NID_authority_key_identifier, "keyid"); !s) {
    return Fail(s.error());
  }
  if (spec.keyUsage) {
    if (auto s = AddKeyUsage(x, *spec.keyUsage, spec.keyUsageCritical); !s) {
      return Fail(s.error());
    }
  }
  for (const auto& e : spec.extensions) {
    MW_TRY(AddRawExt(x, e));
  }
  MW_TRY(Sign(x, caKey.get()));
  return Cert{DerOf(x)};
}

base::Result<Bytes> CertDerFromPem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!x) return SslFail("reading certificate");
  return DerOf(x.get());
}

base::Result<Bytes> SignData(const Key& key, std::span<const uint8_t> data, std::string_view hash,
                             std::string_view sm2Id) {
  MW_TRY_ASSIGN(auto&& k, ReadPrivate(key.privatePem));
  bool sm2 = EVP_PKEY_is_a(k.get(), "SM2");
  std::string md = sm2 ? "SM3" : std::string(hash);
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit_ex(ctx.get(), &pctx, md.c_str(), nullptr, nullptr, k.get(), nullptr) !=
      1) {
    return SslFail("sign init");
  }
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx, sm2Id.data(), sm2Id.size()) != 1) {
    return SslFail("sm2 id");
  }
  return TwoStep(
      [&](unsigned char* out, size_t* n) {
        return EVP_DigestSign(ctx.get(), out, n, data.data(), data.size());
      },
      "sign");
}

base::Result<Bytes> SignDigest(const Key& key, std::span<const uint8_t> digest,
                               std::string_view hash) {
  MW_TRY_ASSIGN(auto&& k, ReadPrivate(key.privatePem));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return SslFail("sign init");
  if (!EVP_PKEY_is_a(k.get(), "SM2")) {
    std::string md(hash);
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(md.c_str())) != 1) {
      return SslFail("rsa digest " + md);
    }
  }
  return TwoStep(
      [&](unsigned char* out, size_t* n) {
        return EVP_PKEY_sign(ctx.get(), out, n, digest.data(), digest.size());
      },
      "sign");
}

base::Result<Bytes> Decrypt(const Key& key, std::span<const uint8_t> cipher) {
  MW_TRY_ASSIGN(auto&& k, ReadPrivate(key.privatePem));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return SslFail("decrypt init");
  if (!EVP_PKEY_is_a(k.get(), "SM2") &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return SslFail("rsa padding");
  }
  return TwoStep(
      [&](unsigned char* out, size_t* n) {
        return EVP_PKEY_decrypt(ctx.get(), out, n, cipher.data(), cipher.size());
      },
      "decrypt");
}

base::Status WriteFile(const std::string& path, std::span<const uint8_t> data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail("certgen: cannot create " + path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      return base::Fail("certgen: cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail("certgen: cannot write " + path);
  return {};
}

base::Status WriteFile(const std::string& path, std::string_view data) {
  return WriteFile(path, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace softskf::certgen
