#pragma once
// CBC ciphers with PKCS#5 padding and the random source, for the digital envelopes. Part of the
// module that calls OpenSSL; plain bytes in and out.

#include "mwservice/crypto/crypto.h"

namespace mw::crypto {

enum class CbcCipher { DES, DES_EDE3, AES128, SM4 };

// Key and IV lengths in bytes: DES 8 and 8, triple DES 24 and 8, AES-128 and SM4 16 and 16.
size_t CbcKeySize(CbcCipher c);
size_t CbcIvSize(CbcCipher c);

// PKCS#5 padding is added on encryption and checked and removed on decryption. A key or IV of
// the wrong length is refused.
Result<Bytes> CbcEncrypt(CbcCipher c, ByteView key, ByteView iv, ByteView plain);
Result<Bytes> CbcDecrypt(CbcCipher c, ByteView key, ByteView iv, ByteView cipher);

// Bytes from the system's cryptographically secure random source.
Result<Bytes> RandomBytes(size_t n);

}  // namespace mw::crypto
