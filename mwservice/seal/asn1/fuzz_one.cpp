#include "mwservice/seal/asn1/fuzz_one.h"

#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/signature.h"

namespace mw::seal::asn1 {

bool SealFuzzOne(const uint8_t* data, size_t size) {
  auto seal = ParseSeal(ByteView(data, size));
  if (!seal) return true;
  const SealParser& s = **seal;
  auto der = s.GetEncode();
  if (!der || der->size() > size) return false;
  auto again = ParseSealFormat(*der, s.GetFormatType());
  if (!again || (*again)->String() != s.String()) return false;
  (void)s.VerifySignature();
  (void)s.GetPictureInfo();
  (void)s.GetStartTime();
  (void)s.GetEndTime();
  return true;
}

bool SignatureFuzzOne(const uint8_t* data, size_t size) {
  const ByteView der(data, size);
  auto sig = ParseSignature(der);
  if (!sig) return true;
  const SignatureParser& s = **sig;
  const std::string format = s.GetFormatType();
  if (format != "GM" && format != "GB" && format != "TX" && format != "P7") return false;
  auto again = ParseSignatureFormat(der, format);
  if (!again || (*again)->String() != s.String()) return false;
  (void)s.GetDataHash();
  (void)s.GetPropertyInfo();
  (void)s.GetSeal();
  (void)s.GetSignAlg();
  (void)s.GetSignSignature();
  (void)s.GetSignTime();
  (void)s.GetSignerCert();
  (void)s.GetTimeStamp();
  (void)s.VerifySignature(std::nullopt);
  (void)s.VerifySignatureHash(std::nullopt);
  (void)VerifySignature(der, nullptr);
  return true;
}

}  // namespace mw::seal::asn1
