#include "mwservice/middleware/container_sign.h"

#include <algorithm>
#include <array>

#include "mwservice/common/alg.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_records.h"

namespace mw::middleware {
namespace {

constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The last 32 bytes of a coordinate, zeros in front of a shorter one.
void Coordinate(const Bytes& in, std::array<uint8_t, 32>& out) {
  out.fill(0);
  size_t n = std::min(in.size(), out.size());
  std::copy(in.end() - static_cast<std::ptrdiff_t>(n), in.end(), out.end() - n);
}

// The SM2 public key of the container's signing key pair, as the key exports it.
Result<crypto::Sm2Point> SignPublicKey(const Container& c, skf::SKFDriver& driver) {
  MW_TRY_ASSIGN(auto&& blob, driver.ExportPublicKey(c.HContainer(), true));
  MW_TRY_ASSIGN(auto&& key, skf::ParseEccPublicKey(blob));
  crypto::Sm2Point p;
  Coordinate(key.XCoordinate, p.x);
  Coordinate(key.YCoordinate, p.y);
  return p;
}

// EccSignData over e; a key that has forgotten the login gets one login and one retry.
Result<Bytes> EccSign(Container& c, skf::SKFDriver& driver, ByteView e) {
  Result<ECCSIGNATUREBLOB> sig = driver.EccSignData(c.HContainer(), e);
  if (!sig) {
    Status st = checkReLogin(c, sig.error(), [&]() -> Status {
      sig = driver.EccSignData(c.HContainer(), e);
      MW_TRY(sig);
      return {};
    });
    if (!st) {
      logError("Sign", st.error());
      return Fail(st.error());
    }
  }
  return keysign::EccSignatureDer(*sig);
}

Result<Bytes> RsaSign(Container& c, skf::SKFDriver& driver, int signAlg, ByteView digest) {
  MW_TRY_ASSIGN(auto&& info, Container::appendHashOidBeforeHashData(signAlg, digest));
  return driver.RsaSignData(c.HContainer(), info);
}

Bytes Unsigned(const Bytes& b) {
  auto first = std::find_if(b.begin(), b.end(), [](uint8_t v) { return v != 0; });
  return Bytes(first, b.end());
}

}  // namespace

namespace keysign {

Bytes EccSignatureDer(const ECCSIGNATUREBLOB& sig) {
  return crypto::EncodeSm2Signature(ByteView(sig.r, sizeof sig.r), ByteView(sig.s, sizeof sig.s));
}

crypto::Hash RsaHash(int signAlg) {
  return signAlg == common::kSignSHA1_RSA ? crypto::Hash::SHA1 : crypto::Hash::SHA256;
}

Status CheckRsaDigest(int signAlg, ByteView digest) {
  if (digest.size() != crypto::DigestSize(RsaHash(signAlg))) return Fail("摘要长度不正确");
  return {};
}

}  // namespace keysign

Result<Bytes> Container::appendHashOidBeforeHashData(int signAlg, ByteView digest) {
  ByteView prefix;
  if (signAlg == common::kSignSHA1_RSA) {
    prefix = kSha1Prefix;
  } else if (signAlg == common::kSignSHA256_RSA) {
    prefix = kSha256Prefix;
  } else {
    return Fail("不支持的摘要算法");
  }
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

Result<Bytes> Container::signWith(ByteView in, int signAlg, bool hashed) {
  if (in.empty()) return Fail(hashed ? "HASH不能为空" : "原文不能为空");
  MW_TRY(MustLogin(*this));
  auto device = GetDevice();
  if (!device) return Fail(RemovedError());
  auto& driver = *device->Driver();
  if (signAlg == common::kSignSM3_SM2) {
    if (hashed) return EccSign(*this, driver, in);
    MW_TRY_ASSIGN(auto&& pub, SignPublicKey(*this, driver));
    MW_TRY_ASSIGN(auto&& e, crypto::Sm2PreHash(pub, {}, in));
    return EccSign(*this, driver, e);
  }
  if (signAlg == common::kSignSHA1_RSA || signAlg == common::kSignSHA256_RSA) {
    if (!hashed) {
      return RsaSign(*this, driver, signAlg, crypto::Digest(keysign::RsaHash(signAlg), in));
    }
    MW_TRY(keysign::CheckRsaDigest(signAlg, in));
    return RsaSign(*this, driver, signAlg, in);
  }
  return Fail("不支持算法");
}

Result<Bytes> Container::Sign(ByteView data, int signAlg) { return signWith(data, signAlg, false); }

Result<Bytes> Container::SignHash(ByteView digest, int signAlg) {
  return signWith(digest, signAlg, true);
}

Result<PublicKey> ContainerSigner::Public() {
  auto device = container_->GetDevice();
  if (!device) return Fail(RemovedError());
  MW_TRY_ASSIGN(auto&& p, SignPublicKey(*container_, *device->Driver()));
  MW_TRY(crypto::Sm2CheckPoint(p));
  return PublicKey(p);
}

Result<Bytes> ContainerSigner::Sign(ByteView data, crypto::Hash) {
  return container_->Sign(data, common::kSignSM3_SM2);
}

Result<PublicKey> RsaContainerSigner::Public() {
  auto device = container_->GetDevice();
  if (!device) return Fail(RemovedError());
  MW_TRY_ASSIGN(auto&& blob, device->Driver()->ExportPublicKey(container_->HContainer(), true));
  // AlgID and BitLen, a 256-byte modulus, a 4-byte exponent.
  if (blob.size() < 268) return Fail("数据长度错误");
  crypto::RsaPublicKey key;
  key.modulus = Unsigned(Bytes(blob.begin() + 8, blob.begin() + 264));
  key.exponent = Unsigned(Bytes(blob.begin() + 264, blob.begin() + 268));
  return PublicKey(key);
}

Result<Bytes> RsaContainerSigner::Sign(ByteView digest, crypto::Hash hash) {
  if (hash == crypto::Hash::SHA1) return container_->SignHash(digest, common::kSignSHA1_RSA);
  if (hash == crypto::Hash::SHA256) return container_->SignHash(digest, common::kSignSHA256_RSA);
  return Fail("不支持的摘要算法");
}

}  // namespace mw::middleware
