// Envelopes whose content key lives inside the key of a certificate of the key tree.

#include "mwservice/middleware/cert_envelope.h"

#include <vector>

#include "mwservice/crypto/random.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/merror.h"

namespace mw::middleware {
namespace {

// The kind and public key under which a key export wraps for this certificate.
struct Recipient {
  int kind;
  RecipientKey key;
};

Result<Recipient> RecipientOf(const Certificate& c) {
  if (c.IsSM2()) {
    MW_TRY_ASSIGN(auto&& point, c.GetSM2PublicKey());
    return Recipient{KeyKindSm2, point};
  }
  MW_TRY_ASSIGN(auto&& rsa, c.GetRsaPublicKey());
  return Recipient{KeyKindRsa, rsa};
}

Result<ContainerPtr> ContainerOf(const Cert& cert) {
  auto c = cert.GetContainer();
  if (!c) return Fail(RemovedError());
  return c;
}

CipherParam CbcParam(ByteView iv) {
  return CipherParam{Bytes(iv.begin(), iv.end()), kPkcs5Padding, 0};
}

// The CBC id a key imports under: SM4 or SM1; the others are opened in software.
Result<uint32_t> DeviceImportId(const EnvelopeCipher& cipher) {
  if (cipher.alg == EnvelopeAlg::SM4 || cipher.alg == EnvelopeAlg::SM1) return cipher.skfId;
  return Fail("不支持的算法");
}

}  // namespace

Result<EncryptedContent> CertContentEncrypter::Encrypt(const EnvelopeCipher& cipher,
                                                       ByteView content) {
  MW_TRY_ASSIGN(auto&& container, ContainerOf(*cert_));
  MW_TRY_ASSIGN(auto&& key, GenerateKey(*container, cipher.skfId));
  auto wrapper = std::make_unique<CertKeyWrapper>(key);
  auto iv = crypto::RandomBytes(cipher.ivSize);
  if (!iv) {
    wrapper->Close();
    return Fail(iv.error());
  }
  auto out = key->Encrypt(CbcParam(*iv), content);
  if (!out) {
    wrapper->Close();
    return Fail(out.error());
  }
  return EncryptedContent{std::move(*out), std::move(*iv), std::move(wrapper)};
}

Result<Bytes> CertKeyWrapper::Wrapper(std::string_view recipientCertB64) {
  MW_TRY_ASSIGN(auto&& cert, ParseCertificateB64(recipientCertB64));
  MW_TRY_ASSIGN(auto&& to, RecipientOf(cert));
  return key_->Export(to.kind, to.key, "asn1");
}

void CertKeyWrapper::Close() {
  if (key_) key_->Close();
  key_.reset();
}

Result<EncryptedContent> GmSkfStdCertContentEncrypter::Encrypt(const EnvelopeCipher& cipher,
                                                               ByteView content) {
  MW_TRY_ASSIGN(auto&& container, ContainerOf(*cert_));
  MW_TRY_ASSIGN(auto&& own, RecipientOf(*cert_));
  MW_TRY_ASSIGN(auto&& made, ExportSessionKey(*container, cipher.skfId, own.kind, own.key, "asn1"));
  // The key is needed for this one encryption only: the wrapped form is all that remains.
  auto iv = crypto::RandomBytes(cipher.ivSize);
  Result<Bytes> out = Fail("");
  if (iv) {
    out = made.Key->Encrypt(CbcParam(*iv), content);
  } else {
    out = Fail(iv.error());
  }
  made.Key->Close();
  MW_TRY(out);
  return EncryptedContent{
      std::move(*out), std::move(*iv),
      std::make_unique<GmSkfStdCertKeyWrapper>(std::move(made.Wrapped), cert_->GetCertB64())};
}

Result<std::unique_ptr<ContentDecrypter>> CertKeyImporter::Import(const EnvelopeCipher& cipher,
                                                                  ByteView encryptedKey) {
  MW_TRY_ASSIGN(auto&& id, DeviceImportId(cipher));
  MW_TRY_ASSIGN(auto&& container, ContainerOf(*cert_));
  // The container's private key unwraps the key: the user must be logged in.
  MW_TRY(cert_->MustLogin());
  auto key =
      ImportSessionKey(*container, id, cert_->IsSM2() ? KeyKindSm2 : KeyKindRsa, encryptedKey);
  MW_TRY(key);
  key_ = *key;
  return std::unique_ptr<ContentDecrypter>(std::make_unique<CertContentDecrypter>(key_));
}

void CertKeyImporter::Close() {
  if (key_) key_->Close();
  key_.reset();
}

Result<Bytes> CertContentDecrypter::Decrypt(ByteView iv, ByteView cipherText) {
  return key_->Decrypt(CbcParam(iv), cipherText);
}

Result<std::unique_ptr<ContentEncrypter>> Cert::DeviceEncrypter(bool gmSkfStd) {
  if (gmSkfStd) {
    return std::unique_ptr<ContentEncrypter>(
        std::make_unique<GmSkfStdCertContentEncrypter>(shared_from_this()));
  }
  return std::unique_ptr<ContentEncrypter>(
      std::make_unique<CertContentEncrypter>(shared_from_this()));
}

Result<std::unique_ptr<KeyImporter>> Cert::DeviceImporter() {
  return std::unique_ptr<KeyImporter>(std::make_unique<CertKeyImporter>(shared_from_this()));
}

Result<CertPtr> Pkcs7GetRecipientor(ByteView envelope) {
  const std::vector<CertPtr> plugged = GetCerts(CertKindCrypt);
  std::vector<KeyCert*> candidates;
  for (const CertPtr& c : plugged) candidates.push_back(c.get());
  MW_TRY_ASSIGN(auto&& found, Pkcs7GetRecipientor(envelope, candidates));
  for (const CertPtr& c : plugged) {
    if (c.get() == found) return c;
  }
  return Fail(MError(ErrNoDecryptCert));  // not reached: the lookup answers one of the list
}

}  // namespace mw::middleware
