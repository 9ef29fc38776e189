#include "p11-module/mech/hash_object.h"

#include <nettle/md2.h>
#include <openssl/evp.h>

namespace p11::mech {
namespace {

class EvpHash : public HashObject {
 public:
  explicit EvpHash(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()), md_(md) {
    if (ctx_ && EVP_DigestInit_ex(ctx_, md_, nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~EvpHash() override { EVP_MD_CTX_free(ctx_); }
  bool ok() const { return ctx_ != nullptr; }
  bool Update(std::span<const uint8_t> data) override {
    return EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1;
  }
  size_t Length() const override { return static_cast<size_t>(EVP_MD_get_size(md_)); }
  bool Final(uint8_t* out) override { return EVP_DigestFinal_ex(ctx_, out, nullptr) == 1; }

 private:
  EVP_MD_CTX* ctx_;
  const EVP_MD* md_;
};

class Md2Hash : public HashObject {
 public:
  Md2Hash() { md2_init(&ctx_); }
  bool Update(std::span<const uint8_t> data) override {
    md2_update(&ctx_, data.size(), data.data());
    return true;
  }
  size_t Length() const override { return MD2_DIGEST_SIZE; }
  bool Final(uint8_t* out) override {
    md2_digest(&ctx_, MD2_DIGEST_SIZE, out);
    return true;
  }

 private:
  md2_ctx ctx_;
};

}  // namespace

std::unique_ptr<HashObject> HashObject::Make(CK_MECHANISM_TYPE mechanism) {
  const EVP_MD* md = nullptr;
  switch (mechanism) {
    case CKM_MD2: return std::make_unique<Md2Hash>();
    case CKM_MD5: md = EVP_md5(); break;
    case CKM_SHA_1: md = EVP_sha1(); break;
    case CKM_SHA256: md = EVP_sha256(); break;
    case CKM_SHA384: md = EVP_sha384(); break;
    case CKM_SHA512: md = EVP_sha512(); break;
    default: return nullptr;
  }
  auto h = std::make_unique<EvpHash>(md);
  if (!h->ok()) return nullptr;
  return h;
}

}  // namespace p11::mech
