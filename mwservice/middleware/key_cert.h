#pragma once
// A certificate whose private key is kept apart from the service: on a USB key (the key tree's
// certificate) or, in tests, in software. What signed messages and envelopes need of it.

#include <memory>

#include "mwservice/common/provider/provider.h"
#include "mwservice/middleware/certificate.h"

namespace mw::middleware {

class ContentEncrypter;
class KeyImporter;

class KeyCert : public common::provider::Signer {
 public:
  virtual const Certificate& GetCertificate() const = 0;

  // Base64 of the certificate's DER.
  Result<std::string> GetCert() override;

  // Opens a key wrapped for this certificate: an SM2 cipher text in its ASN.1 form, or an RSA
  // PKCS#1 v1.5 block (the padding removed).
  virtual Result<Bytes> Decrypt(ByteView cipher) = 0;

  // The envelope forms whose content key stays inside the key: a session key of the
  // certificate's container (gmSkfStd false) or one made and wrapped by the key's own export
  // (gmSkfStd true), and the import of a wrapped key into the container. A certificate without
  // a key device answers "不支持此操作".
  virtual Result<std::unique_ptr<ContentEncrypter>> DeviceEncrypter(bool gmSkfStd);
  virtual Result<std::unique_ptr<KeyImporter>> DeviceImporter();
};

}  // namespace mw::middleware
