#include "p11-module/keystore/fuzz_one.h"

#include <span>

#include "p11-module/gm/sm.h"
#include "p11-module/keystore/blobs.h"

namespace p11::keystore {

bool FuzzOne(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  bool ok = true;
  if (auto p = ReadPublicBlob(in)) ok = ok && ReadPublicBlob(PublicBlob(*p)) == p;
  if (auto d = ReadPrivateBlob(in)) ok = ok && ReadPrivateBlob(PrivateBlob(*d)) == d;
  if (auto k = ReadEnvelopedBlob(in)) {
    ok = ok && k->cipher.size() <= size - kEnvelopedHeaderSize;
    // The cipher text built from the fields is one the strict reader takes whole.
    const Bytes der = Sm2CipherDer(*k);
    if (k->cipher.size() <= gm::kMaxSm2Cipher)
      ok = ok && gm::Sm2PlainLength(der) == k->cipher.size();
  }
  if (auto p = CertificatePoint(in)) ok = ok && p->x.size() == 32;
  return ok;
}

}  // namespace p11::keystore
