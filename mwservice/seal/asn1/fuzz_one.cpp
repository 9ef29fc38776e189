#include "mwservice/seal/asn1/fuzz_one.h"

#include "mwservice/seal/asn1/seal.h"

namespace mw::seal {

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

}  // namespace mw::seal
