#pragma once
// Signing with a container's own key, for certificate requests made right after a key pair
// was generated: one signer for SM2 and one for RSA, each holding its container. The
// certificate-request builder asks a signer for its public key and hands it what to sign.

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/skf/skf_api.h"

namespace mw::middleware {

class KeySigner {
 public:
  virtual ~KeySigner() = default;
  // The public key of the container's signing key pair.
  virtual Result<PublicKey> Public() = 0;
  // The signature of what the builder gives: the whole to-be-signed data for SM2 (the signer
  // pre-hashes it), its digest made with hash for RSA.
  virtual Result<Bytes> Sign(ByteView dataOrDigest, crypto::Hash hash) = 0;
};

class ContainerSigner final : public KeySigner {
 public:
  explicit ContainerSigner(ContainerPtr container) : container_(std::move(container)) {}
  Result<PublicKey> Public() override;
  // Ignores hash: always SM3 with SM2 over the data.
  Result<Bytes> Sign(ByteView data, crypto::Hash hash) override;

 private:
  ContainerPtr container_;
};

class RsaContainerSigner final : public KeySigner {
 public:
  explicit RsaContainerSigner(ContainerPtr container) : container_(std::move(container)) {}
  Result<PublicKey> Public() override;
  // SHA-1 or SHA-256 digests only.
  Result<Bytes> Sign(ByteView digest, crypto::Hash hash) override;

 private:
  ContainerPtr container_;
};

namespace keysign {

// What signing by certificate and by container share.
Bytes EccSignatureDer(const ECCSIGNATUREBLOB& sig);
// The digest for algorithm 2 or 3; the caller has checked the algorithm.
crypto::Hash RsaHash(int signAlg);
// A caller's digest for algorithm 2 (20 bytes) or 3 (32 bytes).
Status CheckRsaDigest(int signAlg, ByteView digest);

}  // namespace keysign

}  // namespace mw::middleware
