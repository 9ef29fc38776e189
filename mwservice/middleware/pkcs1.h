#pragma once
// The PKCS#1 v1.5 encryption padding of a raw RSA decryption.

#include "mwservice/middleware/certificate.h"

namespace mw::middleware {

// The message of a block 00 02 PS 00 M with at least eight filler bytes. Anything else comes
// back whole, so a key that removed the padding itself passes its result through.
Bytes GetDecryptPkcs1v15(ByteView block);

}  // namespace mw::middleware
