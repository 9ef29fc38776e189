#include "mwservice/middleware/envelope.h"

#include "mwservice/common/base64.h"
#include "mwservice/crypto/random.h"
#include "mwservice/middleware/cert_envelope.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/soft_crypto.h"

namespace mw::middleware {

using namespace pkcs7;

namespace {

constexpr EnvelopeCipher kCiphers[] = {
    {EnvelopeAlg::DES, 0x10000202, true, "1.3.14.3.2.7", "1.3.14.3.2.7", 8, 8},
    {EnvelopeAlg::DES_EDE3, 0x10000302, true, "1.2.840.113549.3.7", "1.2.840.113549.3.7", 8, 24},
    {EnvelopeAlg::AES128, 0x10000102, true, "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.2", 16,
     16},
    {EnvelopeAlg::SM4, 0x402, true, "1.2.156.10197.1.104.2", "1.2.156.10197.6.3.2", 16, 16},
    {EnvelopeAlg::SM1, 0x102, false, "1.2.156.10197.1.102.2", "1.2.156.10197.6.3.1", 16, 16},
};

// Identifiers read beside the written ones.
struct ExtraOid {
  std::string_view oid;
  EnvelopeAlg alg;
};
constexpr ExtraOid kReadOids[] = {
    {"1.2.156.10197.1.102", EnvelopeAlg::SM1},
    {"1.2.156.10197.1.104", EnvelopeAlg::SM4},
};

constexpr const char* kUnsupportedCipher =
    "pkcs7: cannot decrypt data: only RSA, DES, DES-EDE3, AES-256-CBC and AES-128-GCM supported";

const EnvelopeCipher& CipherOf(EnvelopeAlg alg) {
  for (const auto& c : kCiphers) {
    if (c.alg == alg) return c;
  }
  return kCiphers[0];
}

// Closes a key wrapper or importer however the operation ends.
template <class T>
struct CloseOnExit {
  T* p;
  ~CloseOnExit() {
    if (p) p->Close();
  }
};

Result<Bytes> Envelop(ByteView content, const std::vector<std::string>& recipientCertsB64,
                      common::SymAlg skfId, bool useDevice, bool gmSkfStd, KeyCert* cert,
                      bool compat) {
  std::vector<Certificate> recipients;
  for (const std::string& b64 : recipientCertsB64) {
    MW_TRY_ASSIGN(auto&& c, ParseCertificateB64(b64));
    recipients.push_back(std::move(c));
  }
  MW_TRY_ASSIGN(auto&& cipher, EnvelopeCipherForSkf(skfId));

  std::unique_ptr<ContentEncrypter> encrypter;
  if (!useDevice) {
    encrypter = std::make_unique<SoftContentEncrypter>();
  } else {
    if (gmSkfStd && recipients.size() != 1) return Fail("不支持输入多个解密人证书");
    if (!cert) return Fail("使用设备加密时缺少设备上的证书");
    MW_TRY_ASSIGN(auto&& device, cert->DeviceEncrypter(gmSkfStd));
    encrypter = std::move(device);
  }

  MW_TRY_ASSIGN(auto&& encrypted, encrypter->Encrypt(cipher, content));
  CloseOnExit<KeyWrapper> closer{encrypted.wrapper.get()};

  std::vector<Bytes> recipientInfos;
  for (size_t i = 0; i < recipients.size(); ++i) {
    MW_TRY_ASSIGN(auto&& key, encrypted.wrapper->Wrapper(recipientCertsB64[i]));
    MW_TRY_ASSIGN(auto&& id, CertIssuerAndSerial(recipients[i].Raw()));
    common::der::Writer ri;
    ri.Sequence([&](common::der::Writer& s) {
      s.WriteInteger(0);
      WriteIssuerAndSerial(s, id);
      s.Sequence([&](common::der::Writer& a) {
        a.WriteOid(recipients[i].IsSM2() ? oid::kSm2Encrypt : oid::kRsaEncryption);
      });
      s.WriteOctetString(key);
    });
    recipientInfos.push_back(ri.Data());
  }

  const common::der::Oid cipherOid =
      common::der::Oid::Literal(compat ? cipher.compatOid : cipher.gmOid);
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& ci) {
    ci.WriteOid(compat ? oid::kEnvelopedData : oid::kEnvelopedDataGm);
    ci.Explicit(0, [&](common::der::Writer& body) {
      body.Sequence([&](common::der::Writer& ed) {
        ed.WriteInteger(0);
        ed.SetOf([&](common::der::Writer& set) {
          for (const Bytes& ri : recipientInfos) set.WriteRaw(ri);
        });
        ed.Sequence([&](common::der::Writer& eci) {
          eci.WriteOid(oid::kData);
          eci.Sequence([&](common::der::Writer& a) {
            a.WriteOid(cipherOid);
            a.WriteOctetString(encrypted.iv);
          });
          eci.Constructed(common::der::Tag::Context(0, true), [&](common::der::Writer& c) {
            c.WriteOctetString(encrypted.cipherText);
          });
        });
      });
    });
  });
  return std::move(w).Finish();
}

bool IsRecipient(const EnvelopedData& ed, const Certificate& cert) {
  auto id = CertIssuerAndSerial(cert.Raw());
  if (!id) return false;
  for (const RecipientInfo& ri : ed.recipientInfos) {
    if (ri.rid == *id && !ri.encryptedKey.empty()) return true;
  }
  return false;
}

KeyCert* FirstRecipient(const Message& m, std::span<KeyCert* const> certs) {
  if (!m.envelopedData) return nullptr;
  for (KeyCert* c : certs) {
    if (c && IsRecipient(*m.envelopedData, c->GetCertificate())) return c;
  }
  return nullptr;
}

}  // namespace

Result<EnvelopeCipher> EnvelopeCipherForSkf(common::SymAlg skfId) {
  for (const auto& c : kCiphers) {
    if (c.skfId == skfId) return c;
  }
  return Fail("不支持的算法");
}

std::optional<EnvelopeCipher> EnvelopeCipherForOid(const common::der::Oid& oid) {
  const std::string text = oid.ToText();
  for (const auto& c : kCiphers) {
    if (text == c.gmOid || text == c.compatOid) return c;
  }
  for (const auto& e : kReadOids) {
    if (text == e.oid) return CipherOf(e.alg);
  }
  return std::nullopt;
}

Result<EncryptedContent> SoftContentEncrypter::Encrypt(const EnvelopeCipher& cipher,
                                                       ByteView content) {
  MW_TRY_ASSIGN(auto&& iv, crypto::RandomBytes(cipher.ivSize));
  MW_TRY_ASSIGN(auto&& key, crypto::RandomBytes(cipher.keySize));
  // SM1 has no software form: SymEncypt refuses it with 0xE00B102B.
  MW_TRY_ASSIGN(auto&& out,
                SymEncypt(cipher.skfId, key, CipherParam{iv, kPkcs5Padding, 0}, content));
  return EncryptedContent{std::move(out), std::move(iv),
                          std::make_unique<SoftKeyWrapper>(std::move(key))};
}

Result<Bytes> SoftKeyWrapper::Wrapper(std::string_view recipientCertB64) {
  MW_TRY_ASSIGN(auto&& cert, ParseCertificateB64(recipientCertB64));
  return cert.EncryptWithFormat(key_, "asn1");
}

Result<Bytes> GmSkfStdCertKeyWrapper::Wrapper(std::string_view recipientCertB64) {
  // Compared as DER, so that line breaks in the text do not matter.
  auto recipient = common::Base64Decode(recipientCertB64);
  auto own = common::Base64Decode(ownCertB64_);
  if (!recipient || !own || *recipient != *own) return Fail("使用的加密证书不一致");
  return wrappedKey_;
}

Result<std::unique_ptr<ContentDecrypter>> SoftKeyImporter::Import(const EnvelopeCipher& cipher,
                                                                  ByteView encryptedKey) {
  if (!cipher.soft) return Fail("不支持的算法");
  MW_TRY_ASSIGN(auto&& key, cert_.Decrypt(encryptedKey));
  return std::unique_ptr<ContentDecrypter>(
      std::make_unique<SoftContentDecrypter>(std::move(key), cipher.skfId));
}

Result<Bytes> SoftContentDecrypter::Decrypt(ByteView iv, ByteView cipherText) {
  return SymDecypt(skfId_, key_, CipherParam{Bytes(iv.begin(), iv.end()), kPkcs5Padding, 0},
                   cipherText);
}

Result<Bytes> Pkcs7Envelop(ByteView content, const std::vector<std::string>& recipientCertsB64,
                           common::SymAlg skfId, bool useDevice, bool gmSkfStd, KeyCert* cert) {
  return Envelop(content, recipientCertsB64, skfId, useDevice, gmSkfStd, cert, false);
}

Result<Bytes> Pkcs7EnvelopCompat(ByteView content,
                                 const std::vector<std::string>& recipientCertsB64,
                                 common::SymAlg skfId, bool useDevice, bool gmSkfStd,
                                 KeyCert* cert) {
  return Envelop(content, recipientCertsB64, skfId, useDevice, gmSkfStd, cert, true);
}

Result<KeyCert*> Pkcs7GetRecipientor(ByteView envelope, std::span<KeyCert* const> encryptionCerts) {
  MW_TRY_ASSIGN(auto&& m, ReadMessage(envelope));
  KeyCert* c = FirstRecipient(m, encryptionCerts);
  if (!c) return Fail(MError(ErrNoDecryptCert));
  return c;
}

Result<Bytes> Pkcs7UnEvelop(ByteView envelope, KeyCert* cert, bool useDevice,
                            std::span<KeyCert* const> encryptionCerts) {
  MW_TRY_ASSIGN(auto&& m, ReadMessage(envelope));
  CertPtr plugged;  // held while the envelope is opened: its key may be removed meanwhile
  if (!cert && encryptionCerts.empty()) {
    MW_TRY_ASSIGN(auto&& found, Pkcs7GetRecipientor(envelope));
    plugged = found;
    cert = plugged.get();
  }
  if (!cert) {
    cert = FirstRecipient(m, encryptionCerts);
    if (!cert) return Fail(MError(ErrNoDecryptCert));
  }
  if (!m.envelopedData) return Fail("pkcs7: content data is a decryptable data type");
  const EnvelopedData& ed = *m.envelopedData;
  auto cipher = EnvelopeCipherForOid(ed.contentEncryptionAlgorithm);
  if (!cipher) return Fail(kUnsupportedCipher);

  const bool onDevice =
      cipher->alg == EnvelopeAlg::SM1 || (cipher->alg == EnvelopeAlg::SM4 && useDevice);
  std::unique_ptr<KeyImporter> importer;
  if (onDevice) {
    MW_TRY_ASSIGN(auto&& device, cert->DeviceImporter());
    importer = std::move(device);
  } else {
    importer = std::make_unique<SoftKeyImporter>(*cert);
  }
  CloseOnExit<KeyImporter> closer{importer.get()};

  auto id = CertIssuerAndSerial(cert->GetCertificate().Raw());
  const RecipientInfo* mine = nullptr;
  for (const RecipientInfo& ri : ed.recipientInfos) {
    if (id && ri.rid == *id) {
      mine = &ri;
      break;
    }
  }
  if (!mine) return Fail("pkcs7: no enveloped recipient for provided certificate");

  MW_TRY_ASSIGN(auto&& decrypter, importer->Import(*cipher, mine->encryptedKey));
  return decrypter->Decrypt(ed.iv.value_or(Bytes()), ed.encryptedContent);
}

}  // namespace mw::middleware
