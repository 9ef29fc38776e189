// The checks of a seal that need a parsed certificate.

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/seal_fields.h"
#include "mwservice/seal/asn1/seal_tx.h"

namespace mw::seal::asn1 {

Status VerifyWithCertificate(ByteView certDer, ByteView signedBytes, ByteView signature,
                             const common::der::Oid& alg) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificate(certDer));
  common::SignAlg code = SignAlgOfOid(alg);
  if (!cert.IsSM2()) return cert.VerifySign(signedBytes, signature, code);
  // The id is set here rather than left to a default further down.
  MW_TRY_ASSIGN(auto&& e, cert.Sm2PreHash(signedBytes, crypto::AsBytes(crypto::kSm2DefaultId)));
  return cert.VerifySignHash(e, signature, code);
}

Status SealDataTx::VerifySignatureWithIssuerCert(std::string_view certB64) const {
  MW_TRY_ASSIGN(auto&& der, middleware::ParseCertificateB64(certB64));
  return VerifyWithCertificate(der.Raw(), signed_, SignatureValue.bytes,
                               SignatureAlgorithm.Algorithm);
}

Status SealDataTx::VerifyCertBinding(std::string_view signerCertB64) const {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(signerCertB64));
  const Bytes& bound = TBS.Binding.CertBindingValue;
  const Error mismatch = Error::Text("验证证书和印章绑定错误");
  // An Extension of RFC 5280, as bindings 2 and 4 hold it.
  auto readExtension = [&]() -> Result<SealExtension> {
    MW_TRY_ASSIGN(auto&& list, ReadExtensions(common::der::Reader(bound)));
    if (list.size() != 1) return common::der::FailAt(0, "CertBindingValue is not one Extension");
    return list.front();
  };
  switch (TBS.Binding.CertBindingType) {
    case 1: {
      common::der::Reader r(bound);
      MW_TRY_ASSIGN(auto&& atv, r.Sequence());
      MW_TRY_ASSIGN(auto&& type, atv.ReadOid());
      MW_TRY_ASSIGN(auto&& value, atv.Next());
      MW_TRY(atv.ExpectEnd());
      auto items = cert.GetSubjectItemByOid(type.ToText());
      if (!items || items->empty()) return Fail("获取证书项错误");
      if (value.tag.cls != common::der::TagClass::Universal ||
          !common::der::IsTextType(value.tag.number))
        return tl::unexpected(mismatch);
      auto text = common::der::DecodeText(value.tag.number, value.content, value.offset);
      if (!text || *text != items->front()) return tl::unexpected(mismatch);
      return {};
    }
    case 2: {
      MW_TRY_ASSIGN(auto&& ext, readExtension());
      MW_TRY_ASSIGN(auto&& have, cert.GetExtension(ext.Id.ToText()));
      if (have.value != ext.Value) return tl::unexpected(mismatch);
      return {};
    }
    case 3:
      if (cert.Parsed().subject.der != bound) return tl::unexpected(mismatch);
      return {};
    case 4: {
      MW_TRY_ASSIGN(auto&& have, cert.GetExtension(oid::kHolderIdExtension.ToText()));
      MW_TRY_ASSIGN(auto&& ext, readExtension());
      common::der::Reader r(ext.Value);
      MW_TRY_ASSIGN(auto&& inner, r.ReadOctetString());
      if (inner != have.value) return tl::unexpected(mismatch);
      return {};
    }
    default:
      return Fail("不支持的证书和印章绑定类型:" + std::to_string(TBS.Binding.CertBindingType));
  }
}

}  // namespace mw::seal::asn1
