#pragma once
// What the methods that run the software ciphers with keys from the page share: the key's
// bytes, wiped when they go, and a file ciphered into an output file.
#include <cstdint>
#include <istream>

#include "mwservice/common/error.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/output_files.h"

namespace mw::ws::handler::kit {

// Key bytes from base64, wiped when they go.
class KeyBytes {
 public:
  middleware::Bytes bytes;
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes();
};

// The base64 text's bytes into `out`; the decoder's error when it is not base64.
Status DecodeKey(const common::Secret& text, KeyBytes& out);

// SymEncryptStream (encrypt) or SymDecryptStream from `in` into `out`, the output's write
// error first. What was written before a failure stays in the file; it is not finished.
Status SymCryptToFile(bool encrypt, uint32_t alg, middleware::ByteView key,
                      const middleware::CipherParam& param, std::istream& in, OutputFile& out,
                      const middleware::ProgressReport& report);

}  // namespace mw::ws::handler::kit
