#include <openssl/core_names.h>

#include "mwservice/crypto/crypto.h"
#include "mwservice/crypto/ossl.h"

namespace mw::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, ossl::Free<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Mac = std::unique_ptr<EVP_MAC, ossl::Free<EVP_MAC, EVP_MAC_free>>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, ossl::Free<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

const char* MdName(Hash h) {
  switch (h) {
    case Hash::SM3:
      return "SM3";
    case Hash::SHA1:
      return "SHA1";
    case Hash::SHA256:
      return "SHA256";
    case Hash::MD5:
      return "MD5";
  }
  return "SHA256";
}

// Single DES lives in OpenSSL's legacy provider only; EDE with K1 = K2 = K3 is the same
// cipher, so the key is tripled and the default provider's triple DES serves.
const EVP_CIPHER* CipherOf(BlockAlg alg, BlockMode mode, size_t keyLen) {
  const bool ecb = mode == BlockMode::ECB;
  switch (alg) {
    case BlockAlg::SM4:
      return ecb ? EVP_sm4_ecb() : EVP_sm4_cbc();
    case BlockAlg::AES:
      if (keyLen == 16) return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
      if (keyLen == 24) return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
      return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    case BlockAlg::DES:
    case BlockAlg::TDES:
      return ecb ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
  }
  return nullptr;
}

const char* AlgName(BlockAlg alg) {
  switch (alg) {
    case BlockAlg::SM4:
      return "sm4";
    case BlockAlg::AES:
      return "aes";
    case BlockAlg::DES:
      return "des";
    case BlockAlg::TDES:
      return "3des";
  }
  return "cipher";
}

}  // namespace

// ---- HMAC ----

struct HmacState::State {
  MacCtx ctx;
};

HmacState::HmacState(Hash h, ByteView key) : state_(std::make_unique<State>()) {
  Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  state_->ctx.reset(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(MdName(h)), 0),
      OSSL_PARAM_construct_end()};
  // OpenSSL wants a key pointer even for an empty key.
  static const uint8_t kNone = 0;
  if (state_->ctx &&
      EVP_MAC_init(state_->ctx.get(), key.empty() ? &kNone : key.data(), key.size(), params) != 1) {
    state_->ctx.reset();
  }
}
HmacState::~HmacState() = default;
HmacState::HmacState(HmacState&&) noexcept = default;
HmacState& HmacState::operator=(HmacState&&) noexcept = default;

void HmacState::Update(ByteView data) {
  if (state_->ctx && !data.empty()) EVP_MAC_update(state_->ctx.get(), data.data(), data.size());
}

Bytes HmacState::Final() {
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = 0;
  if (!state_->ctx || EVP_MAC_final(state_->ctx.get(), out, &n, sizeof out) != 1) return {};
  state_->ctx.reset();
  return Bytes(out, out + n);
}

Bytes Hmac(Hash h, ByteView key, ByteView data) {
  HmacState s(h, key);
  s.Update(data);
  return s.Final();
}

// ---- Block ciphers ----

size_t BlockSize(BlockAlg alg) { return alg == BlockAlg::SM4 || alg == BlockAlg::AES ? 16 : 8; }

Status CheckBlockKey(BlockAlg alg, ByteView key) {
  const size_t n = key.size();
  bool ok = false;
  switch (alg) {
    case BlockAlg::SM4:
      ok = n == 16;
      break;
    case BlockAlg::AES:
      ok = n == 16 || n == 24 || n == 32;
      break;
    case BlockAlg::DES:
      ok = n == 8;
      break;
    case BlockAlg::TDES:
      ok = n == 24;
      break;
  }
  if (ok) return {};
  return Fail(std::string(AlgName(alg)) + ": invalid key size " + std::to_string(n));
}

struct BlockCipher::State {
  CipherCtx ctx{EVP_CIPHER_CTX_new()};
};

BlockCipher::BlockCipher(std::unique_ptr<State> s, size_t block)
    : state_(std::move(s)), block_(block) {}
BlockCipher::~BlockCipher() = default;
BlockCipher::BlockCipher(BlockCipher&&) noexcept = default;
BlockCipher& BlockCipher::operator=(BlockCipher&&) noexcept = default;

Result<BlockCipher> BlockCipher::Create(BlockAlg alg, BlockMode mode, bool encrypt, ByteView key,
                                        ByteView iv) {
  MW_TRY(CheckBlockKey(alg, key));
  const size_t block = BlockSize(alg);
  if (mode == BlockMode::CBC && iv.size() != block) {
    return Fail(std::string(AlgName(alg)) + ": IV length must equal block size");
  }
  Bytes k(key.begin(), key.end());
  if (alg == BlockAlg::DES) {
    k.insert(k.end(), key.begin(), key.end());
    k.insert(k.end(), key.begin(), key.end());
  }
  auto s = std::make_unique<State>();
  if (!s->ctx ||
      EVP_CipherInit_ex(s->ctx.get(), CipherOf(alg, mode, key.size()), nullptr, k.data(),
                        mode == BlockMode::CBC ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(s->ctx.get(), 0) != 1) {
    OPENSSL_cleanse(k.data(), k.size());
    return Fail(std::string(AlgName(alg)) + ": " + ossl::LastError("cipher setup failed"));
  }
  OPENSSL_cleanse(k.data(), k.size());
  return BlockCipher(std::move(s), block);
}

Result<Bytes> BlockCipher::Update(ByteView data) {
  if (data.size() % block_ != 0) return Fail("cipher: input not a whole number of blocks");
  Bytes out(data.size() + block_);
  int n = 0;
  if (!data.empty() && EVP_CipherUpdate(state_->ctx.get(), out.data(), &n, data.data(),
                                        static_cast<int>(data.size())) != 1) {
    return Fail(ossl::LastError("cipher failed"));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace mw::crypto
