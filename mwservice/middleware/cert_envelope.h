#pragma once
// Envelopes with a certificate of the key tree: the content key made, wrapped and imported
// inside the key, and the search for an envelope's recipient among the plugged keys.

#include <memory>
#include <string_view>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/session_key.h"

namespace mw::middleware {

// A session key generated in the certificate's container encrypts the content; the wrapper
// exports it to every recipient.
class CertContentEncrypter final : public ContentEncrypter {
 public:
  explicit CertContentEncrypter(CertPtr cert) : cert_(std::move(cert)) {}
  Result<EncryptedContent> Encrypt(const EnvelopeCipher& cipher, ByteView content) override;

 private:
  CertPtr cert_;
};

// Exports the session key for each recipient (SM2 cipher text in ASN.1 form, or RSA); Close
// closes the key on the device.
class CertKeyWrapper final : public KeyWrapper {
 public:
  explicit CertKeyWrapper(SessionKeyPtr key) : key_(std::move(key)) {}
  Result<Bytes> Wrapper(std::string_view recipientCertB64) override;
  void Close() override;

 private:
  SessionKeyPtr key_;
};

// The GM SKF standard form: the container makes the key and wraps it under the certificate's
// own public key in one call; only that certificate can be the recipient.
class GmSkfStdCertContentEncrypter final : public ContentEncrypter {
 public:
  explicit GmSkfStdCertContentEncrypter(CertPtr cert) : cert_(std::move(cert)) {}
  Result<EncryptedContent> Encrypt(const EnvelopeCipher& cipher, ByteView content) override;

 private:
  CertPtr cert_;
};

// Imports the wrapped key into the certificate's container (SM4 and SM1 only); Close closes
// the imported key.
class CertKeyImporter final : public KeyImporter {
 public:
  explicit CertKeyImporter(CertPtr cert) : cert_(std::move(cert)) {}
  Result<std::unique_ptr<ContentDecrypter>> Import(const EnvelopeCipher& cipher,
                                                   ByteView encryptedKey) override;
  void Close() override;

 private:
  CertPtr cert_;
  SessionKeyPtr key_;
};

class CertContentDecrypter final : public ContentDecrypter {
 public:
  explicit CertContentDecrypter(SessionKeyPtr key) : key_(std::move(key)) {}
  Result<Bytes> Decrypt(ByteView iv, ByteView cipherText) override;

 private:
  SessionKeyPtr key_;
};

// The first encryption certificate of the plugged keys, in list order, that the envelope
// names as a recipient; none, or no envelope: 0xE00B103F. Pkcs7UnEvelop without a
// certificate and without candidates opens with this one.
Result<CertPtr> Pkcs7GetRecipientor(ByteView envelope);

}  // namespace mw::middleware
