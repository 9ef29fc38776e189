#include "mwservice/crypto/cbc.h"

#include <openssl/provider.h>
#include <openssl/rand.h>

#include "mwservice/crypto/ossl.h"

namespace mw::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, ossl::Free<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, ossl::Free<EVP_CIPHER, EVP_CIPHER_free>>;

// Single DES lives in OpenSSL's legacy provider: loaded once, beside the default one, and
// unloaded at the end of the process.
class LegacyProvider {
 public:
  LegacyProvider()
      : default_(OSSL_PROVIDER_load(nullptr, "default")),
        legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {}
  ~LegacyProvider() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  LegacyProvider(const LegacyProvider&) = delete;
  LegacyProvider& operator=(const LegacyProvider&) = delete;
  bool Loaded() const { return default_ && legacy_; }

 private:
  OSSL_PROVIDER* default_;
  OSSL_PROVIDER* legacy_;
};

const char* CipherName(CbcCipher c) {
  switch (c) {
    case CbcCipher::DES:
      return "DES-CBC";
    case CbcCipher::DES_EDE3:
      return "DES-EDE3-CBC";
    case CbcCipher::AES128:
      return "AES-128-CBC";
    case CbcCipher::SM4:
      return "SM4-CBC";
  }
  return "";
}

Result<Bytes> Run(CbcCipher c, ByteView key, ByteView iv, ByteView in, bool encrypt) {
  if (key.size() != CbcKeySize(c)) return Fail("cipher: wrong key length");
  if (iv.size() != CbcIvSize(c)) return Fail("cipher: wrong IV length");
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, CipherName(c), nullptr));
  if (!cipher && c == CbcCipher::DES) {
    static const LegacyProvider legacy;
    if (legacy.Loaded()) cipher.reset(EVP_CIPHER_fetch(nullptr, CipherName(c), nullptr));
  }
  if (!cipher) return Fail(std::string("cipher: ") + ossl::LastError("cipher not available"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0,
                                 nullptr) != 1) {
    return Fail(std::string("cipher: ") + ossl::LastError("init failed"));
  }
  Bytes out(in.size() + 32);
  int n1 = 0;
  int n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    ERR_clear_error();
    return Fail(encrypt ? "cipher: encryption failed" : "cipher: bad decrypt");
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

size_t CbcKeySize(CbcCipher c) {
  switch (c) {
    case CbcCipher::DES:
      return 8;
    case CbcCipher::DES_EDE3:
      return 24;
    default:
      return 16;
  }
}

size_t CbcIvSize(CbcCipher c) { return c == CbcCipher::DES || c == CbcCipher::DES_EDE3 ? 8 : 16; }

Result<Bytes> CbcEncrypt(CbcCipher c, ByteView key, ByteView iv, ByteView plain) {
  return Run(c, key, iv, plain, true);
}

Result<Bytes> CbcDecrypt(CbcCipher c, ByteView key, ByteView iv, ByteView cipher) {
  return Run(c, key, iv, cipher, false);
}

Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    return Fail(std::string("random: ") + ossl::LastError("no random bytes"));
  }
  return out;
}

}  // namespace mw::crypto
