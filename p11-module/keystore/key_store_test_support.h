#pragma once
// Keys, certificates and key stores for tests: SM2 keys and self-signed certificates made by
// OpenSSL's command line, PKCS#12 stores of several keys made with PKCS12_add_key, and
// enveloped key blobs around OpenSSL's SM2 cipher texts.

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/shell.h"

namespace p11::keystore::test {

struct TestCert {
  std::string keyPem;   // path
  std::string certPem;  // path
  std::vector<uint8_t> der;
};

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// <dir>/<name>.key, <name>.pem, <name>.der: an SM2 key and its certificate with the key usage
// given as openssl writes it ("digitalSignature", "keyEncipherment,dataEncipherment").
inline bool MakeSm2Cert(const std::string& dir, const std::string& name, const std::string& usage,
                        TestCert* out) {
  const std::string base = dir + "/" + name;
  auto [rc, text] = mw::testing::support::Shell(
      "openssl ecparam -genkey -name SM2 -out '" + base + ".key' && openssl req -new -x509 -key '" +
      base + ".key' -subj /CN=" + name + " -sm3 -sigopt distid:1234567812345678 -addext " +
      "'keyUsage=critical," + usage + "' -out '" + base + ".pem' && openssl x509 -in '" + base +
      ".pem' -outform DER -out '" + base + ".der'");
  if (rc != 0) return false;
  *out = {base + ".key", base + ".pem", FileBytes(base + ".der")};
  return !out->der.empty();
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What openssl pkcs12 -info prints of a store.
inline std::string Pkcs12Info(const std::string& pfx, const std::string& pin) {
  return mw::testing::support::Shell("openssl pkcs12 -info -nodes -in '" + pfx +
                                     "' -passin pass:" + pin)
      .second;
}

// A store as the module makes it for one key: one plain safe with the certificate and the
// shrouded signing key, MAC SHA-1 of one iteration.
inline void ExpectNewSigningStore(const std::string& info) {
  EXPECT_EQ(Count(info, "PKCS7 Data"), 1u) << info;
  EXPECT_EQ(Count(info, "PKCS7 Encrypted data"), 0u) << info;
  EXPECT_EQ(Count(info, "Certificate bag"), 1u) << info;
  EXPECT_EQ(Count(info, "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), 1u)
      << info;
  EXPECT_NE(info.find("X509v3 Key Usage: 80"), std::string::npos) << info;
  EXPECT_NE(info.find("MAC: sha1, Iteration 1"), std::string::npos) << info;
}

// The key and certificate exported by openssl pkcs12 as a signing key store.
inline bool ExportKeyStore(const TestCert& cert, const std::string& pfx, const std::string& pin) {
  return mw::testing::support::Shell(
             "openssl pkcs12 -export -keysig -keypbe PBE-SHA1-3DES -macalg sha1 -iter 2048 "
             "-inkey '" +
             cert.keyPem + "' -in '" + cert.certPem + "' -passout pass:" + pin + " -out '" + pfx +
             "'")
             .first == 0;
}

// A key store of the keys with their key-usage attributes (0x80, 0x10) and certificates in
// one plain safe, shrouded as the module writes them, MAC SHA-1.
inline bool WriteKeyStore(const std::string& path, const std::string& pin,
                          const std::vector<std::pair<const TestCert*, int>>& keys) {
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  bool ok = true;
  for (auto [cert, usage] : keys) {
    FILE* kf = std::fopen(cert->keyPem.c_str(), "r");
    FILE* cf = std::fopen(cert->certPem.c_str(), "r");
    EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
    X509* x = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
    if (kf) std::fclose(kf);
    if (cf) std::fclose(cf);
    ok = ok && key && x && PKCS12_add_cert(&bags, x) &&
         PKCS12_add_key(&bags, key, usage, 2048, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                        pin.c_str());
    EVP_PKEY_free(key);
    X509_free(x);
  }
  STACK_OF(PKCS7)* safes = nullptr;
  PKCS12* p12 = nullptr;
  ok = ok && PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
  if (ok) p12 = PKCS12_add_safes(safes, 0);
  ok = ok && p12 && PKCS12_set_mac(p12, pin.c_str(), -1, nullptr, 8, 1, EVP_sha1()) == 1;
  if (ok) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ok = f && i2d_PKCS12_fp(f, p12) == 1;
    if (f) std::fclose(f);
  }
  PKCS12_free(p12);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  return ok;
}

using TestBytes = std::vector<uint8_t>;

// The parts of an SM2 cipher text as OpenSSL writes it: x, y (INTEGER contents), hash, cipher.
struct CipherParts {
  TestBytes x, y, hash, cipher;
};

inline std::optional<CipherParts> ParseSm2Cipher(const TestBytes& der) {
  size_t at = 0;
  auto tlv = [&](uint8_t tag) -> std::optional<TestBytes> {
    if (at + 2 > der.size() || der[at] != tag) return std::nullopt;
    size_t len = der[at + 1], head = 2;
    if (len & 0x80) {
      size_t n = len & 0x7f;
      len = 0;
      for (size_t i = 0; i < n; ++i) len = len << 8 | der[at + 2 + i];
      head += n;
    }
    if (at + head + len > der.size()) return std::nullopt;
    TestBytes out(der.begin() + static_cast<long>(at + head),
                  der.begin() + static_cast<long>(at + head + len));
    at += head + (tag == 0x30 ? 0 : len);
    return out;
  };
  if (!tlv(0x30)) return std::nullopt;
  auto x = tlv(0x02), y = tlv(0x02), h = tlv(0x04), c = tlv(0x04);
  if (!x || !y || !h || !c) return std::nullopt;
  return CipherParts{*x, *y, *h, *c};
}

// A 32-byte coordinate from its INTEGER content.
inline std::array<uint8_t, 32> Coordinate(const TestBytes& integer) {
  std::array<uint8_t, 32> out{};
  size_t skip = integer.size() > 32 ? integer.size() - 32 : 0;
  std::copy(integer.begin() + static_cast<long>(skip), integer.end(),
            out.end() - static_cast<long>(integer.size() - skip));
  return out;
}

// OpenSSL's SM2 encryption to the key.
inline TestBytes Sm2Encrypt(EVP_PKEY* key, const TestBytes& plain) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  size_t n = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1)
    return {};
  TestBytes out(n);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) != 1) return {};
  out.resize(n);
  return out;
}

// An enveloped key blob: the encrypted private key (32 bytes), the public-key blob and the
// SM2 cipher of the SM4 key.
inline TestBytes EnvelopedBlob(const CipherParts& parts, const TestBytes& encryptedKey,
                               const TestBytes& publicBlob) {
  TestBytes blob(372 + parts.cipher.size(), 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 1);
  put(4, 0x401);  // SM4-ECB
  put(8, 128);
  std::copy(encryptedKey.begin(), encryptedKey.end(), blob.begin() + 12 + 32);
  std::copy(publicBlob.begin(), publicBlob.end(), blob.begin() + 76);
  const auto x = Coordinate(parts.x), y = Coordinate(parts.y);
  std::copy(x.begin(), x.end(), blob.begin() + 208 + 32);
  std::copy(y.begin(), y.end(), blob.begin() + 272 + 32);
  std::copy(parts.hash.begin(), parts.hash.end(), blob.begin() + 336);
  put(368, static_cast<uint32_t>(parts.cipher.size()));
  std::copy(parts.cipher.begin(), parts.cipher.end(), blob.begin() + 372);
  return blob;
}

}  // namespace p11::keystore::test
