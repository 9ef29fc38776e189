// Container key operations shared by the standard exports and the vendor extensions.
#pragma once

#include "softskf/runtime.h"

namespace softskf {

// Generates an RSA key pair into the signing (sign) or encryption slot of a container.
ULONG GenerateRsaPair(HCONTAINER h, bool sign, ULONG bits, RSAPUBLICKEYBLOB* blob);
// SM2 decryption with the encryption key (keySpec 1) or the signing key (2).
ULONG Sm2PrivateDecrypt(HCONTAINER h, ULONG keySpec, const ECCCIPHERBLOB* cipher, BYTE* out,
                        ULONG* outLen);
// The raw RSA private-key operation with the encryption key: the whole block, padding kept.
ULONG RsaPrivateDecrypt(HCONTAINER h, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);

// An SM2 encryption key pair from its envelope: wrapped with SM4-ECB under a key that is
// SM2-encrypted to the container's signing key. `a` is a container opened for the user.
ULONG OpenEnvelopedSm2(Access& a, const ENVELOPEDKEYBLOB& env, PKey& pair);

}  // namespace softskf
