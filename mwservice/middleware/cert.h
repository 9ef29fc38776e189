#pragma once
// Cert: one certificate in a container of a key, the signing or the encryption certificate.
// It is a Certificate (every question about the certificate applies) with the way back to
// its container, application and device. Made only by the key tree when a container is
// loaded; a Cert kept after its container was closed or its key removed finds handle 0 or
// no container at all, and its key operations answer errors.

#include <memory>
#include <string>

#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/key_cert.h"

namespace mw::middleware {

class Cert : public Certificate, public KeyCert, public std::enable_shared_from_this<Cert> {
  struct Token {};

 public:
  // Parses the DER; a parse error is logged and returned.
  static Result<CertPtr> newCert(const DevicePtr& device, const AppPtr& app,
                                 const ContainerPtr& container, Bytes der, bool isSign);
  Cert(Token, Certificate parsed, const DevicePtr& device, const AppPtr& app,
       const ContainerPtr& container, Bytes der, bool isSign);

  // True: the container's signing certificate; false: its encryption certificate.
  const bool IsSign;
  // The DER exactly as the key exported it.
  const Bytes& Der() const { return der_; }

  ContainerPtr GetContainer() const { return container_.lock(); }
  AppPtr GetApp() const { return app_.lock(); }
  DevicePtr GetDevice() const { return device_.lock(); }

  // The login flag of the certificate's application (false when it has gone).
  bool IsLogined() const;

  // Signing with the container's key (algorithms 1 SM3 with SM2, 2 SHA-1 with RSA, 3
  // SHA-256 with RSA). SM2 signatures are the DER SEQUENCE of r and s, RSA ones PKCS#1 v1.5.
  // An SM2 key that has forgotten its login is logged in through the hook and asked once
  // more; RSA is not retried.
  Result<Bytes> Sign(ByteView data, int signAlg) override;
  // A digest made by the caller: SM2 takes it as e unchanged.
  Result<Bytes> SignHash(ByteView digest, int signAlg);
  // Sign, in standard base64.
  Result<std::string> SignString(ByteView data, int signAlg);
  // SM2 cipher text in any of its three forms, or an RSA PKCS#1 v1.5 block.
  Result<Bytes> Decrypt(ByteView cipher) override;

  // What signed messages and envelopes use: the certificate itself.
  const Certificate& GetCertificate() const override { return *this; }
  // Envelopes whose content key stays inside the key: a session key of the container, or
  // (gmSkfStd) one the container makes and wraps under this certificate; the import of a
  // key wrapped for this certificate into its container.
  Result<std::unique_ptr<ContentEncrypter>> DeviceEncrypter(bool gmSkfStd) override;
  Result<std::unique_ptr<KeyImporter>> DeviceImporter() override;

  // The login state; for two device types that keep it poorly the key is probed.
  bool CheckLogined();
  // None when logged in, else what the login hook answers.
  Status MustLogin();
  // The login hook for this certificate, shared with other requests of its application.
  Status UILogin();
  Status Logout();

  // "<Cert sign：CN>" or "<Cert crypt：CN>".
  std::string String() const;

 private:
  Result<Bytes> signWith(ByteView in, int signAlg, bool hashed);

  const Bytes der_;
  const std::weak_ptr<Container> container_;
  const std::weak_ptr<App> app_;
  const std::weak_ptr<Device> device_;
};

}  // namespace mw::middleware
