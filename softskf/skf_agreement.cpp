// SM2 key agreement (GM/T 0003.3) with the container's encryption key pair as the static key:
// the sponsor makes its agreement data, the responder answers with its own and the key, and
// the sponsor ends with the same key.
#include "softskf/blobs.h"
#include "softskf/exports.h"
#include "softskf/session.h"

using namespace softskf;

namespace {

// ENTL is two bytes of bits.
constexpr ULONG kMaxIdLen = 8191;

ULONG CheckId(const BYTE* id, ULONG len) {
  if (id == nullptr || len == 0) return SAR_INVALIDPARAMERR;
  return len > kMaxIdLen ? SAR_INDATALENERR : SAR_OK;
}

// The container's encryption key pair: its scalar and its point.
ULONG StaticKey(Access& a, Bytes& d, Bytes& x, Bytes& y) {
  if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
  const KeyEntry& k = a.container->encKey;
  if (k.empty()) return SAR_KEYNOTFOUNTERR;
  if (k.type != "sm2") return SAR_KEYINFOTYPEERR;
  PKey key = a.PrivateKey(k);
  if (!key || !Sm2Scalar(key.get(), d) || !Sm2PublicXY(key.get(), x, y)) return SAR_FILEERR;
  return SAR_OK;
}

// A fresh ephemeral key pair, its point written to `blob`.
ULONG Ephemeral(Bytes& r, Bytes& rx, Bytes& ry, ECCPUBLICKEYBLOB* blob) {
  PKey eph = GenerateSm2();
  if (!eph || !Sm2Scalar(eph.get(), r) || !Sm2PublicXY(eph.get(), rx, ry)) return SAR_FAIL;
  EccBlobOf(eph.get(), *blob);
  return SAR_OK;
}

// Z of the sponsor and the responder, then the key.
ULONG AgreedKey(const Sm2ExchangeSide& own, const ECCPUBLICKEYBLOB* peer,
                const ECCPUBLICKEYBLOB* peerTemp, const Bytes& sponsorId, const Bytes& sponsorX,
                const Bytes& sponsorY, const Bytes& responderId, const Bytes& responderX,
                const Bytes& responderY, Bytes& key) {
  Bytes px, py, rx, ry;
  if (!BlobXY(peer, px, py) || !BlobXY(peerTemp, rx, ry)) return SAR_INVALIDPARAMERR;
  auto za = Sm2Z(sponsorId, sponsorX, sponsorY);
  auto zb = Sm2Z(responderId, responderX, responderY);
  if (!za || !zb) return SAR_INVALIDPARAMERR;
  auto k = Sm2ExchangeKey(own, px, py, rx, ry, *za, *zb, kSessionKeyLen);
  if (!k) return SAR_INVALIDPARAMERR;
  key = std::move(*k);
  return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                              ULONG ulIDLen, HANDLE* phAgreementHandle) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId)("idLen", ulIDLen));
  return Guard([&]() -> ULONG {
    if (pTempECCPubKeyBlob == nullptr || phAgreementHandle == nullptr) return SAR_INVALIDPARAMERR;
    *phAgreementHandle = nullptr;
    if (ULONG rv = CheckId(pbID, ulIDLen)) return rv;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    Bytes d, x, y;
    if (ULONG rv = StaticKey(a, d, x, y)) return rv;
    auto st = std::make_shared<AgreementState>();
    st->algId = ulAlgId;
    st->sponsorId.assign(pbID, pbID + ulIDLen);
    if (ULONG rv = Ephemeral(st->r, st->rx, st->ry, pTempECCPubKeyBlob)) return rv;
    Handle h = a.handle;
    h.type = HandleType::Agreement;
    h.agreement = std::move(st);
    *phAgreementHandle = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                                    BYTE* pbID, ULONG ulIDLen, BYTE* pbSponsorID,
                                                    ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId)("idLen", ulIDLen)("sponsorIdLen",
                                                                           ulSponsorIDLen));
  return Guard([&]() -> ULONG {
    if (pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
        pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    *phKeyHandle = nullptr;
    if (ULONG rv = CheckId(pbID, ulIDLen)) return rv;
    if (ULONG rv = CheckId(pbSponsorID, ulSponsorIDLen)) return rv;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    Sm2ExchangeSide own;
    Bytes x, y, ry, sx, sy;
    if (ULONG rv = StaticKey(a, own.d, x, y)) return rv;
    if (!BlobXY(pSponsorECCPubKeyBlob, sx, sy)) return SAR_INVALIDPARAMERR;
    ECCPUBLICKEYBLOB temp;
    if (ULONG rv = Ephemeral(own.r, own.rx, ry, &temp)) return rv;
    Bytes key;
    if (ULONG rv = AgreedKey(own, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob,
                             Bytes(pbSponsorID, pbSponsorID + ulSponsorIDLen), sx, sy,
                             Bytes(pbID, pbID + ulIDLen), x, y, key)) {
      return rv;
    }
    *pTempECCPubKeyBlob = temp;
    *phKeyHandle = NewSessionKey(a.handle, ulAlgId, std::move(key));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                    HANDLE* phKeyHandle) {
  SKF_ENTER(("hAgreement", hAgreementHandle)("idLen", ulIDLen));
  return Guard([&]() -> ULONG {
    if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    *phKeyHandle = nullptr;
    if (ULONG rv = CheckId(pbID, ulIDLen)) return rv;
    auto rec = FindHandle(hAgreementHandle);
    if (!rec || rec->type != HandleType::Agreement || !rec->agreement) {
      return SAR_INVALIDHANDLEERR;
    }
    const AgreementState& st = *rec->agreement;
    Access a;
    if (ULONG rv = OpenRecord(*rec, HandleType::Container, a)) return rv;
    Sm2ExchangeSide own{{}, st.r, st.rx};
    Bytes x, y, px, py;
    if (ULONG rv = StaticKey(a, own.d, x, y)) return rv;
    if (!BlobXY(pECCPubKeyBlob, px, py)) return SAR_INVALIDPARAMERR;
    Bytes key;
    if (ULONG rv = AgreedKey(own, pECCPubKeyBlob, pTempECCPubKeyBlob, st.sponsorId, x, y,
                             Bytes(pbID, pbID + ulIDLen), px, py, key)) {
      return rv;
    }
    *phKeyHandle = NewSessionKey(a.handle, st.algId, std::move(key));
    return SAR_OK;
  });
}

}  // extern "C"
