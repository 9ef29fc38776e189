#include "mwservice/middleware/pkcs7.h"

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pkcs7_verify.h"

namespace mw::middleware {

using namespace pkcs7;

namespace {

// Digest and signature algorithm by the certificate's key: SM3 and SM2 with SM3 for SM2 keys;
// for every other key SHA-1 and SHA-1 with RSA, or SHA-256 and SHA-256 with RSA when the caller
// made its digest so. An RSA key signs with no other digest.
struct Algorithms {
  crypto::Hash hash;
  common::der::Oid digest;
  common::der::Oid signature;
};

Result<Algorithms> AlgorithmsFor(const Certificate& c, std::optional<crypto::Hash> rsaDigest) {
  if (c.IsSM2()) return Algorithms{crypto::Hash::SM3, oid::kSm3, oid::kSm2WithSm3};
  switch (rsaDigest.value_or(crypto::Hash::SHA1)) {
    case crypto::Hash::SHA1:
      return Algorithms{crypto::Hash::SHA1, oid::kSha1, oid::kSha1WithRsa};
    case crypto::Hash::SHA256:
      return Algorithms{crypto::Hash::SHA256, oid::kSha256, oid::kSha256WithRsa};
    default:
      return Fail(MError(ErrUnsupportedAlg));
  }
}

Result<Certificate> SignerCertificate(common::provider::Signer& signer) {
  MW_TRY_ASSIGN(auto&& b64, signer.GetCert());
  return ParseCertificateB64(b64);
}

Result<Bytes> Decode64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& s, common::Base64Decode(text));
  return Bytes(s.begin(), s.end());
}

// The current local time as the signing time writes it.
Result<Bytes> LocalTimeNow() {
  // Whole seconds: UTCTime has no fraction.
  return common::der::EncodeTime(common::der::Time::InLocalZone(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
}

enum class Form {
  Compat,  // no signed attributes: the data itself is signed
  Data,    // signed attributes over the digest of the data
  Hash,    // signed attributes over a digest the caller made
};

struct SignRequest {
  Form form = Form::Data;
  ByteView data;  // the data, or the digest for Form::Hash
  bool attach = false;
  const Attributes* extras = nullptr;
  std::optional<crypto::Hash> rsaDigest;  // Form::Hash: the digest the caller made
};

Result<Bytes> BuildSigned(common::provider::Signer& signer, const SignRequest& req) {
  MW_TRY_ASSIGN(auto&& cert, SignerCertificate(signer));
  MW_TRY_ASSIGN(auto&& id, CertIssuerAndSerial(cert.Raw()));
  MW_TRY_ASSIGN(const Algorithms& alg, AlgorithmsFor(cert, req.rsaDigest));

  std::optional<Bytes> attributesSet;  // the signed attributes as a universal SET
  std::optional<Bytes> taggedAttributes;
  if (req.form != Form::Compat) {
    const Bytes digest = req.form == Form::Hash ? Bytes(req.data.begin(), req.data.end())
                                                : crypto::Digest(alg.hash, req.data);
    common::der::Writer ct;
    ct.WriteOid(oid::kData);
    common::der::Writer md;
    md.WriteOctetString(digest);
    MW_TRY_ASSIGN(auto&& time, LocalTimeNow());
    Attributes attrs = {MakeAttribute(oid::kContentType, ct.Data()),
                        MakeAttribute(oid::kMessageDigest, md.Data()),
                        MakeAttribute(oid::kSigningTime, time)};
    if (req.extras) attrs.insert(attrs.end(), req.extras->begin(), req.extras->end());
    attributesSet = SignedAttributesSet(attrs);
    MW_TRY_ASSIGN(auto&& tagged,
                  common::der::Retag(*attributesSet, common::der::Tag::Context(0, true)));
    taggedAttributes = std::move(tagged);
  }
  ByteView toSign = attributesSet ? ByteView(*attributesSet) : req.data;
  MW_TRY_ASSIGN(auto&& signature, CertSigner(signer).Sign(toSign, alg.signature));

  common::der::Writer w;
  w.Sequence([&](common::der::Writer& ci) {
    ci.WriteOid(oid::kSignedDataGm);
    ci.Explicit(0, [&](common::der::Writer& body) {
      body.Sequence([&](common::der::Writer& sd) {
        sd.WriteInteger(1);
        sd.SetOf([&](common::der::Writer& set) {
          set.Sequence([&](common::der::Writer& a) { a.WriteOid(alg.digest); });
        });
        sd.Sequence([&](common::der::Writer& inner) {
          inner.WriteOid(oid::kData);
          if (req.attach) {
            inner.Explicit(0, [&](common::der::Writer& e) { e.WriteOctetString(req.data); });
          }
        });
        sd.Constructed(common::der::Tag::Context(0, true),
                       [&](common::der::Writer& certs) { certs.WriteRaw(cert.Raw()); });
        sd.SetOf([&](common::der::Writer& signers) {
          signers.Sequence([&](common::der::Writer& si) {
            si.WriteInteger(1);
            WriteIssuerAndSerial(si, id);
            si.Sequence([&](common::der::Writer& a) { a.WriteOid(alg.digest); });
            // Written under [0] IMPLICIT, signed as the universal SET.
            if (taggedAttributes) si.WriteRaw(*taggedAttributes);
            si.Sequence([&](common::der::Writer& a) { a.WriteOid(alg.signature); });
            si.WriteOctetString(signature);
          });
        });
      });
    });
  });
  return std::move(w).Finish();
}

Result<common::der::Oid> SealDigestOid(std::string_view name) {
  const std::string upper = common::AsciiUpper(name);
  if (upper == "SM3") return oid::kSm3Second;
  if (upper == "SHA1") return oid::kSha1;
  if (upper == "SHA256") return oid::kSha256;
  if (upper == "MD5") return oid::kMd5;
  return Fail("不支持的算法：" + upper);
}

}  // namespace

Result<Bytes> CertSigner::Sign(ByteView data, const common::der::Oid& signatureAlgorithm) {
  common::SignAlg code = 0;
  if (signatureAlgorithm == oid::kSm2WithSm3) {
    code = common::kSignSM3_SM2;
  } else if (signatureAlgorithm == oid::kSha1WithRsa) {
    code = common::kSignSHA1_RSA;
  } else if (signatureAlgorithm == oid::kSha256WithRsa) {
    code = common::kSignSHA256_RSA;
  } else {
    return Fail(MError(ErrUnsupportedAlg));
  }
  return signer_.Sign(data, code);
}

Result<Bytes> Pkcs7Sign(ByteView data, common::provider::Signer& cert, bool detached,
                        const Attributes& extras) {
  return BuildSigned(cert, {Form::Data, data, !detached, &extras, std::nullopt});
}

Result<Bytes> Pkcs7SignCompat(ByteView data, common::provider::Signer& cert, bool detached) {
  return BuildSigned(cert, {Form::Compat, data, !detached, nullptr, std::nullopt});
}

Result<Bytes> Pkcs7SignWithTimeStamp(ByteView data, common::provider::Signer& cert, bool detached,
                                     std::string_view timeStampB64) {
  MW_TRY_ASSIGN(auto&& attr, GetTimeStampAttribute(timeStampB64));
  return Pkcs7Sign(data, cert, detached, {attr});
}

Result<pkcs7::Attribute> GetTimeStampAttribute(std::string_view timeStampB64) {
  MW_TRY_ASSIGN(auto&& token, Decode64(timeStampB64));
  return OctetStringAttribute(oid::kTimeStampToken, token);
}

Result<Bytes> Pkcs7SignHash(ByteView digest, common::provider::Signer& cert,
                            const Attributes& extras, std::optional<crypto::Hash> rsaDigest) {
  return BuildSigned(cert, {Form::Hash, digest, false, &extras, rsaDigest});
}

Result<Bytes> Pkcs7SignHashWithAttributes(ByteView digest, std::string_view digestName,
                                          common::provider::Signer& cert, bool withTimeStamp,
                                          std::string_view timeStampB64,
                                          const std::optional<ExtAttribute>& ext) {
  Attributes extras;
  if (withTimeStamp && !timeStampB64.empty()) {
    MW_TRY_ASSIGN(auto&& attr, GetTimeStampAttribute(timeStampB64));
    extras.push_back(std::move(attr));
  }
  if (ext) {
    if (ext->EnableSealContentDigest) {
      MW_TRY_ASSIGN(auto&& alg, SealDigestOid(digestName));
      common::der::Writer w;
      w.Sequence([&](common::der::Writer& s) {
        s.WriteOid(alg);
        s.WriteOctetString(digest);
      });
      extras.push_back(OctetStringAttribute(oid::kSealContentDigest, w.Data()));
    }
    if (ext->EnableSealTime) {
      MW_TRY_ASSIGN(auto&& time, LocalTimeNow());
      extras.push_back(OctetStringAttribute(oid::kSealTime, time));
    }
    if (!timeStampB64.empty() && ext->EnableSealTimeStamp) {
      MW_TRY_ASSIGN(auto&& token, Decode64(timeStampB64));
      extras.push_back(OctetStringAttribute(oid::kSealTimeStamp, token));
    }
  }
  return Pkcs7SignHash(digest, cert, extras);
}

Result<Bytes> Pkcs7Verify(ByteView message, ByteView detached) {
  return VerifyMessage(message, detached, EnableSM2NegativeSignature());
}

Result<PKCS7Info> Pkcs7GetSignInfo(ByteView message) {
  MW_TRY_ASSIGN(auto&& m, ReadMessage(message));
  if (!m.signedData || m.signedData->signerInfos.empty()) {
    return Fail("pkcs7: Message has no signers");
  }
  const SignedData& sd = *m.signedData;
  if (sd.signerInfos.size() != 1) return Fail("pkcs7: more than one signer");
  const SignerInfo& si = sd.signerInfos.front();
  PKCS7Info info;
  for (const auto& c : sd.certificates) {
    auto id = CertIssuerAndSerial(c.der);
    if (id && *id == si.sid) {
      info.SignCert = common::Base64Encode(
          std::string_view(reinterpret_cast<const char*>(c.der.data()), c.der.size()));
      break;
    }
  }
  if (info.SignCert.empty()) return Fail("pkcs7: No certificate for signer");
  if (const Attribute* ts = FindAttribute(si.authenticatedAttributes, oid::kTimeStampToken);
      ts && !ts->values.empty()) {
    common::der::Reader r(ts->values.front());
    if (auto token = r.ReadOctetString()) {
      info.TimeStamp = common::Base64Encode(
          std::string_view(reinterpret_cast<const char*>(token->data()), token->size()));
    }
  }
  info.Content = sd.content.value_or(Bytes());
  return info;
}

}  // namespace mw::middleware
