#include "mwservice/middleware/key_cert.h"

#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/merror.h"

namespace mw::middleware {

Result<std::string> KeyCert::GetCert() { return GetCertificate().GetCertB64(); }

Result<std::unique_ptr<ContentEncrypter>> KeyCert::DeviceEncrypter(bool) {
  return Fail(MError(ErrOperationNotSupported));
}

Result<std::unique_ptr<KeyImporter>> KeyCert::DeviceImporter() {
  return Fail(MError(ErrOperationNotSupported));
}

}  // namespace mw::middleware
