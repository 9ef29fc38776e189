#include "softskf/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "base/crypto/ossl.h"

namespace softskf {
namespace {

using base::crypto::Bn;
using Ctx = base::crypto::PKeyCtx;

Ctx CtxOf(EVP_PKEY* key) { return Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)); }

Bytes BnBytes(const BIGNUM* bn, int pad) {
  Bytes out(pad > 0 ? pad : BN_num_bytes(bn));
  if (pad > 0) {
    if (BN_bn2binpad(bn, out.data(), pad) < 0) return {};
  } else {
    BN_bn2bin(bn, out.data());
  }
  return out;
}

Bytes GetBn(EVP_PKEY* key, const char* name, int pad) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  Bn hold(bn);
  return BnBytes(bn, pad);
}

PKey FromParams(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return nullptr;
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1) {
    key = nullptr;
  }
  OSSL_PARAM_free(params);
  return PKey(key);
}

// Minimal DER for the SM2 cipher structure.
void DerLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  Bytes len;
  for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n & 0xff));
  out.push_back(static_cast<uint8_t>(0x80 | len.size()));
  out.insert(out.end(), len.begin(), len.end());
}

void DerItem(Bytes& out, uint8_t tag, const Bytes& body) {
  out.push_back(tag);
  DerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

Bytes DerInteger(const Bytes& value) {
  Bytes body = StripLeadingZeros(value.data(), value.size());
  if (body.empty() || (body[0] & 0x80) != 0) body.insert(body.begin(), 0);
  Bytes out;
  DerItem(out, 0x02, body);
  return out;
}

bool DerRead(const Bytes& in, size_t& pos, uint8_t tag, Bytes& body) {
  if (pos + 2 > in.size() || in[pos] != tag) return false;
  size_t n = in[pos + 1];
  pos += 2;
  if (n & 0x80) {
    size_t count = n & 0x7f;
    if (count == 0 || count > 4 || pos + count > in.size()) return false;
    n = 0;
    for (size_t i = 0; i < count; ++i) n = (n << 8) | in[pos++];
  }
  if (n > in.size() - pos) return false;
  body.assign(in.begin() + pos, in.begin() + pos + n);
  pos += n;
  return true;
}

}  // namespace

PKey GenerateSm2() { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

PKey GenerateRsa(unsigned bits) {
  return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

std::string PrivateKeyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr &&
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

PKey PrivateKeyFromPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return PKey(key);
}

bool IsSm2(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "SM2") == 1; }
bool IsRsa(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1; }

bool Sm2PublicXY(EVP_PKEY* key, Bytes& x, Bytes& y) {
  x = GetBn(key, OSSL_PKEY_PARAM_EC_PUB_X, 32);
  y = GetBn(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  return x.size() == 32 && y.size() == 32;
}

PKey Sm2PublicFromXY(const Bytes& x, const Bytes& y) {
  if (x.size() != 32 || y.size() != 32) return nullptr;
  Bytes point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (bld == nullptr) return nullptr;
  PKey key;
  if (OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ==
          1) {
    key = FromParams("SM2", bld, EVP_PKEY_PUBLIC_KEY);
  }
  OSSL_PARAM_BLD_free(bld);
  return key;
}

PKey Sm2PrivateFromScalar(const Bytes& d) {
  if (d.size() != 32) return nullptr;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  Bn bn(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
  EC_POINT* pub = group != nullptr ? EC_POINT_new(group) : nullptr;
  PKey key;
  Bytes point(65);
  if (pub != nullptr && bn && !BN_is_zero(bn.get()) &&
      BN_cmp(bn.get(), EC_GROUP_get0_order(group)) < 0 &&
      EC_POINT_mul(group, pub, bn.get(), nullptr, nullptr, nullptr) == 1 &&
      EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                         nullptr) == 65) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), 65) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn.get()) == 1) {
      key = FromParams("SM2", bld, EVP_PKEY_KEYPAIR);
    }
    OSSL_PARAM_BLD_free(bld);
  }
  EC_POINT_free(pub);
  EC_GROUP_free(group);
  return key;
}

bool Sm2Scalar(EVP_PKEY* key, Bytes& d) {
  d = GetBn(key, OSSL_PKEY_PARAM_PRIV_KEY, 32);
  return d.size() == 32;
}

bool Sm2SignDigest(EVP_PKEY* key, const Bytes& digest, Bytes& r, Bytes& s) {
  Ctx ctx = CtxOf(key);
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) {
    return false;
  }
  Bytes der(len);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) != 1) return false;
  der.resize(len);
  size_t pos = 0;
  Bytes seq;
  if (!DerRead(der, pos, 0x30, seq)) return false;
  pos = 0;
  Bytes rb, sb;
  if (!DerRead(seq, pos, 0x02, rb) || !DerRead(seq, pos, 0x02, sb)) return false;
  r = StripLeadingZeros(rb.data(), rb.size());
  s = StripLeadingZeros(sb.data(), sb.size());
  return r.size() <= 32 && s.size() <= 32;
}

bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const Bytes& r, const Bytes& s) {
  Bytes body = DerInteger(r);
  Bytes si = DerInteger(s);
  body.insert(body.end(), si.begin(), si.end());
  Bytes der;
  DerItem(der, 0x30, body);
  Ctx ctx = CtxOf(key);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

Bytes Sm2CipherToDer(const Sm2Cipher& c) {
  Bytes body = DerInteger(c.x);
  Bytes y = DerInteger(c.y);
  body.insert(body.end(), y.begin(), y.end());
  DerItem(body, 0x04, c.hash);
  DerItem(body, 0x04, c.cipher);
  Bytes der;
  DerItem(der, 0x30, body);
  return der;
}

std::optional<Sm2Cipher> Sm2CipherFromDer(const Bytes& der) {
  size_t pos = 0;
  Bytes seq;
  if (!DerRead(der, pos, 0x30, seq)) return std::nullopt;
  pos = 0;
  Sm2Cipher c;
  Bytes x, y;
  if (!DerRead(seq, pos, 0x02, x) || !DerRead(seq, pos, 0x02, y) ||
      !DerRead(seq, pos, 0x04, c.hash) || !DerRead(seq, pos, 0x04, c.cipher)) {
    return std::nullopt;
  }
  x = StripLeadingZeros(x.data(), x.size());
  y = StripLeadingZeros(y.data(), y.size());
  if (x.size() > 32 || y.size() > 32) return std::nullopt;
  c.x.assign(32, 0);
  c.y.assign(32, 0);
  PutField(c.x.data(), 32, x);
  PutField(c.y.data(), 32, y);
  return c;
}

std::optional<Sm2Cipher> Sm2Encrypt(EVP_PKEY* pub, const Bytes& plain) {
  Ctx ctx = CtxOf(pub);
  size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1) {
    return std::nullopt;
  }
  Bytes der(len);
  if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), plain.size()) != 1) {
    return std::nullopt;
  }
  der.resize(len);
  return Sm2CipherFromDer(der);
}

std::optional<Bytes> Sm2Decrypt(EVP_PKEY* key, const Sm2Cipher& c) {
  Bytes der = Sm2CipherToDer(c);
  Ctx ctx = CtxOf(key);
  size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1) {
    return std::nullopt;
  }
  Bytes out(len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()) != 1) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool RsaPublic(EVP_PKEY* key, Bytes& modulus, Bytes& exponent) {
  modulus = GetBn(key, OSSL_PKEY_PARAM_RSA_N, 0);
  exponent = GetBn(key, OSSL_PKEY_PARAM_RSA_E, 0);
  return !modulus.empty() && !exponent.empty();
}

PKey RsaPublicFromParts(const Bytes& modulus, const Bytes& exponent) {
  Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  PKey key;
  if (bld != nullptr && n && e && !BN_is_zero(n.get()) && !BN_is_zero(e.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
    key = FromParams("RSA", bld, EVP_PKEY_PUBLIC_KEY);
  }
  OSSL_PARAM_BLD_free(bld);
  return key;
}

namespace {

const char* const kRsaPrivateParams[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

Bytes* PartsInOrder(RsaParts& p, size_t i) {
  Bytes* order[] = {&p.n, &p.e, &p.d, &p.p, &p.q, &p.dp, &p.dq, &p.qinv};
  return order[i];
}

}  // namespace

bool RsaPrivateParts(EVP_PKEY* key, RsaParts& out) {
  for (size_t i = 0; i < std::size(kRsaPrivateParams); ++i) {
    *PartsInOrder(out, i) = GetBn(key, kRsaPrivateParams[i], 0);
    if (PartsInOrder(out, i)->empty()) return false;
  }
  return true;
}

PKey RsaPrivateFromParts(const RsaParts& parts) {
  RsaParts copy = parts;
  std::vector<Bn> values;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  bool ok = bld != nullptr;
  for (size_t i = 0; ok && i < std::size(kRsaPrivateParams); ++i) {
    const Bytes& v = *PartsInOrder(copy, i);
    values.emplace_back(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
    ok = values.back() && !BN_is_zero(values.back().get()) &&
         OSSL_PARAM_BLD_push_BN(bld, kRsaPrivateParams[i], values.back().get()) == 1;
  }
  PKey key = ok ? FromParams("RSA", bld, EVP_PKEY_KEYPAIR) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  for (auto& v : values) {
    if (v) BN_clear(v.get());
  }
  // A key whose parts do not belong together is refused.
  if (key) {
    Ctx check = CtxOf(key.get());
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return nullptr;
  }
  return key;
}

unsigned RsaBytes(EVP_PKEY* key) { return static_cast<unsigned>(EVP_PKEY_get_size(key)); }

std::optional<Bytes> RsaSignRaw(EVP_PKEY* key, const Bytes& data) {
  Ctx ctx = CtxOf(key);
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) {
    return std::nullopt;
  }
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) {
    return std::nullopt;
  }
  sig.resize(len);
  return sig;
}

bool RsaVerifyRaw(EVP_PKEY* pub, const Bytes& data, const Bytes& sig) {
  Ctx ctx = CtxOf(pub);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

namespace {

std::optional<Bytes> RsaCrypt(EVP_PKEY* key, const Bytes& in, bool encrypt, int padding) {
  Ctx ctx = CtxOf(key);
  auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  size_t len = 0;
  if (!ctx ||
      (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      run(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) {
    return std::nullopt;
  }
  Bytes out(len);
  if (run(ctx.get(), out.data(), &len, in.data(), in.size()) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

// SM4 in ECB, or in CBC from `iv`, without padding.
std::optional<Bytes> Sm4Run(const Bytes& key, const Bytes* iv, const Bytes& data, bool encrypt) {
  if (key.size() != 16 || data.size() % 16 != 0 || (iv != nullptr && iv->size() != 16)) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n1 = 0, n2 = 0;
  bool ok =
      ctx != nullptr &&
      EVP_CipherInit_ex(ctx, iv != nullptr ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                        iv != nullptr ? iv->data() : nullptr, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

std::optional<Bytes> RsaDecryptRaw(EVP_PKEY* key, const Bytes& cipher) {
  return RsaCrypt(key, cipher, false, RSA_NO_PADDING);
}

std::optional<Bytes> RsaPublicRaw(EVP_PKEY* pub, const Bytes& in) {
  return RsaCrypt(pub, in, true, RSA_NO_PADDING);
}

std::optional<Bytes> RsaEncryptPkcs1(EVP_PKEY* pub, const Bytes& plain) {
  return RsaCrypt(pub, plain, true, RSA_PKCS1_PADDING);
}

std::optional<Bytes> RsaDecryptPkcs1(EVP_PKEY* key, const Bytes& cipher) {
  return RsaCrypt(key, cipher, false, RSA_PKCS1_PADDING);
}

std::optional<Bytes> Sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt) {
  return Sm4Run(key, nullptr, data, encrypt);
}

std::optional<Bytes> Sm4Cbc(const Bytes& key, Bytes& chain, const Bytes& data, bool encrypt) {
  auto out = Sm4Run(key, &chain, data, encrypt);
  if (out && !data.empty()) {
    const Bytes& last = encrypt ? *out : data;
    chain.assign(last.end() - 16, last.end());
  }
  return out;
}

std::optional<Bytes> FromBase64(const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != ' ') t.push_back(c);
  }
  if (t.empty() || t.size() % 4 != 0) return std::nullopt;
  Bytes out(t.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()),
                          static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the filler of the last group as bytes.
  size_t pad = t.size() >= 2 && t[t.size() - 2] == '=' ? 2 : t.back() == '=' ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) return {};
  return out;
}

Bytes PinHash(const std::string& pin, const Bytes& salt) {
  Bytes out(32);
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                        static_cast<int>(salt.size()), 10000, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return {};
  }
  return out;
}

bool ConstantTimeEqual(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void PutField(uint8_t* field, size_t size, const Bytes& value) {
  std::memset(field, 0, size);
  Bytes v = StripLeadingZeros(value.data(), value.size());
  if (v.size() > size) v.erase(v.begin(), v.end() - static_cast<long>(size));
  std::memcpy(field + size - v.size(), v.data(), v.size());
}

Bytes StripLeadingZeros(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == 0) ++i;
  return Bytes(p + i, p + n);
}

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Bytes FromHex(const std::string& s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() % 2 != 0) return {};
  Bytes out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace softskf
