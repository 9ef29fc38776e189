#include "mwservice/crypto/crypto.h"
#include "mwservice/crypto/ossl.h"

namespace mw::crypto {
namespace {

const EVP_MD* Md(Hash h) {
  switch (h) {
    case Hash::SM3:
      return EVP_sm3();
    case Hash::SHA1:
      return EVP_sha1();
    case Hash::SHA256:
      return EVP_sha256();
    case Hash::MD5:
      return EVP_md5();
  }
  return EVP_sha256();
}

}  // namespace

struct Digester::State {
  ossl::MdCtx ctx{EVP_MD_CTX_new()};
};

size_t DigestSize(Hash h) { return static_cast<size_t>(EVP_MD_get_size(Md(h))); }

Bytes Digest(Hash h, ByteView data) {
  Digester d(h);
  d.Update(data);
  return d.Digest();
}

Digester::Digester(Hash h) : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx.get(), Md(h), nullptr);
}
Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::Update(ByteView data) {
  if (!data.empty()) EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

Bytes Digester::Digest() const {
  // Finish a copy so that the running state goes on unchanged.
  ossl::MdCtx copy(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), out, &n) != 1) {
    return {};
  }
  return Bytes(out, out + n);
}

}  // namespace mw::crypto
