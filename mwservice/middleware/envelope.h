#pragma once
// PKCS#7 digital envelopes: the content encrypted under a fresh symmetric key, that key wrapped
// for every recipient certificate. The key is made in software here; the forms that keep it
// inside a USB key plug in through KeyCert's device encrypter and importer.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/middleware/key_cert.h"
#include "mwservice/middleware/pkcs7_message.h"

namespace mw::middleware {

enum class EnvelopeAlg { DES, DES_EDE3, AES128, SM4, SM1 };

// One content cipher (CBC, PKCS#5 padding).
struct EnvelopeCipher {
  EnvelopeAlg alg;
  common::SymAlg skfId;        // the CBC id
  bool soft;                   // false: only a key device has it
  std::string_view gmOid;      // written by Pkcs7Envelop
  std::string_view compatOid;  // written by Pkcs7EnvelopCompat
  size_t ivSize;
  size_t keySize;
};

// The cipher of an SKF CBC id; any other id: "不支持的算法".
Result<EnvelopeCipher> EnvelopeCipherForSkf(common::SymAlg skfId);
// The cipher an envelope names; none for an identifier no table lists.
std::optional<EnvelopeCipher> EnvelopeCipherForOid(const common::der::Oid& oid);

// Wraps the content key for one recipient certificate (base64 DER); Close ends what the key
// needs no more (a session key on a device).
class KeyWrapper {
 public:
  virtual ~KeyWrapper() = default;
  virtual Result<Bytes> Wrapper(std::string_view recipientCertB64) = 0;
  virtual void Close() = 0;
};

struct EncryptedContent {
  Bytes cipherText;
  Bytes iv;
  std::unique_ptr<KeyWrapper> wrapper;
};

class ContentEncrypter {
 public:
  virtual ~ContentEncrypter() = default;
  virtual Result<EncryptedContent> Encrypt(const EnvelopeCipher& cipher, ByteView content) = 0;
};

class ContentDecrypter {
 public:
  virtual ~ContentDecrypter() = default;
  virtual Result<Bytes> Decrypt(ByteView iv, ByteView cipherText) = 0;
};

class KeyImporter {
 public:
  virtual ~KeyImporter() = default;
  virtual Result<std::unique_ptr<ContentDecrypter>> Import(const EnvelopeCipher& cipher,
                                                           ByteView encryptedKey) = 0;
  virtual void Close() = 0;
};

// Software: a random key and IV, the content encrypted in software, the key wrapped with each
// recipient's public key (SM2 cipher text in ASN.1 form, or RSA PKCS#1 v1.5).
class SoftContentEncrypter final : public ContentEncrypter {
 public:
  Result<EncryptedContent> Encrypt(const EnvelopeCipher& cipher, ByteView content) override;
};

class SoftKeyWrapper final : public KeyWrapper {
 public:
  explicit SoftKeyWrapper(Bytes key) : key_(std::move(key)) {}
  Result<Bytes> Wrapper(std::string_view recipientCertB64) override;
  void Close() override {}

 private:
  Bytes key_;
};

// The GM SKF standard form: the key device made the content key and wrapped it under its own
// certificate, which is then the only recipient.
class GmSkfStdCertKeyWrapper final : public KeyWrapper {
 public:
  GmSkfStdCertKeyWrapper(Bytes wrappedKey, std::string ownCertB64)
      : wrappedKey_(std::move(wrappedKey)), ownCertB64_(std::move(ownCertB64)) {}
  Result<Bytes> Wrapper(std::string_view recipientCertB64) override;
  void Close() override {}

 private:
  Bytes wrappedKey_;
  std::string ownCertB64_;
};

// Software opening: the certificate's private key unwraps the content key.
class SoftKeyImporter final : public KeyImporter {
 public:
  explicit SoftKeyImporter(KeyCert& cert) : cert_(cert) {}
  Result<std::unique_ptr<ContentDecrypter>> Import(const EnvelopeCipher& cipher,
                                                   ByteView encryptedKey) override;
  void Close() override {}

 private:
  KeyCert& cert_;
};

class SoftContentDecrypter final : public ContentDecrypter {
 public:
  SoftContentDecrypter(Bytes key, common::SymAlg skfId) : key_(std::move(key)), skfId_(skfId) {}
  Result<Bytes> Decrypt(ByteView iv, ByteView cipherText) override;

 private:
  Bytes key_;
  common::SymAlg skfId_;
};

// Writes an envelope. useDevice: the content key is made on the key of `cert` (gmSkfStd: by
// the key's own export, with `cert` as the only recipient). `cert` may be null without
// useDevice.
Result<Bytes> Pkcs7Envelop(ByteView content, const std::vector<std::string>& recipientCertsB64,
                           common::SymAlg skfId, bool useDevice, bool gmSkfStd, KeyCert* cert);
// The same with the PKCS#7 identifiers.
Result<Bytes> Pkcs7EnvelopCompat(ByteView content,
                                 const std::vector<std::string>& recipientCertsB64,
                                 common::SymAlg skfId, bool useDevice, bool gmSkfStd,
                                 KeyCert* cert);

// The first of `encryptionCerts` (the encryption certificates of the plugged keys, in list
// order) that the envelope names as a recipient with a non-empty encrypted key; none, or a
// message that is no envelope: 0xE00B103F.
Result<KeyCert*> Pkcs7GetRecipientor(ByteView envelope, std::span<KeyCert* const> encryptionCerts);

// Opens an envelope with `cert`, or, when it is null, with the first recipient among
// `encryptionCerts`, or, when that is empty too, among the plugged keys' encryption
// certificates (cert_envelope.h). useDevice: an SM4 envelope is opened on the key.
Result<Bytes> Pkcs7UnEvelop(ByteView envelope, KeyCert* cert, bool useDevice,
                            std::span<KeyCert* const> encryptionCerts = {});

}  // namespace mw::middleware
