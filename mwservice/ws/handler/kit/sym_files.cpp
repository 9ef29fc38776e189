#include "mwservice/ws/handler/kit/sym_files.h"

#include <string.h>

#include <ostream>

#include "mwservice/common/base64.h"

namespace mw::ws::handler::kit {

KeyBytes::~KeyBytes() {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

Status DecodeKey(const common::Secret& text, KeyBytes& out) {
  MW_TRY_ASSIGN(auto&& r, common::Base64Decode(text.view()));
  out.bytes.assign(r.begin(), r.end());
  common::WipeString(r);
  return {};
}

Status SymCryptToFile(bool encrypt, uint32_t alg, middleware::ByteView key,
                      const middleware::CipherParam& param, std::istream& in, OutputFile& out,
                      const middleware::ProgressReport& report) {
  OutputBuf buf(out);
  std::ostream writer(&buf);
  Status st = encrypt ? middleware::SymEncryptStream(alg, key, param, in, writer, report)
                      : middleware::SymDecryptStream(alg, key, param, in, writer, report);
  if (!buf.status()) return Fail(buf.status().error());
  return st;
}

}  // namespace mw::ws::handler::kit
