// Operations with keys from outside, and the functions the soft key does not offer.
#include "softskf/blobs.h"
#include "softskf/exports.h"

using namespace softskf;

namespace {

ULONG OpenDev(DEVHANDLE h) {
  Access a;
  return Open(h, HandleType::Dev, a);
}

ULONG VerifyWith(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pub, BYTE* data, ULONG len,
                 PECCSIGNATUREBLOB sig) {
  if (pub == nullptr || data == nullptr || sig == nullptr) return SAR_INVALIDPARAMERR;
  if (len != 32) return SAR_INDATALENERR;
  if (ULONG rv = OpenDev(hDev)) return rv;
  PKey key = KeyFromEccBlob(*pub);
  if (!key) return SAR_INVALIDPARAMERR;
  Bytes r, s;
  BlobToSignature(*sig, r, s);
  return Sm2VerifyDigest(key.get(), Bytes(data, data + len), r, s) ? SAR_OK : SAR_FAIL;
}

ULONG RawRsa(EVP_PKEY* key, bool pub, const BYTE* in, ULONG len, BYTE* out, ULONG* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  const ULONG k = RsaBytes(key);
  if (len != k) return SAR_INDATALENERR;
  if (out == nullptr || *outLen < k) {
    ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    *outLen = k;
    return rv;
  }
  Bytes input(in, in + len);
  auto done = pub ? RsaPublicRaw(key, input) : RsaDecryptRaw(key, input);
  if (!done) return pub ? SAR_RSAENCERR : SAR_RSADECERR;
  // The result is a whole block, leading zeros kept.
  Bytes block(k - std::min<size_t>(k, done->size()), 0);
  block.insert(block.end(), done->begin(), done->end());
  return PutBytes(block, out, outLen);
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                               ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
  SKF_ENTER(("hDev", hDev)("len", ulPlainTextLen));
  return Guard([&]() -> ULONG {
    if (pECCPubKeyBlob == nullptr || pbPlainText == nullptr || pCipherText == nullptr ||
        ulPlainTextLen == 0) {
      return SAR_INVALIDPARAMERR;
    }
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromEccBlob(*pECCPubKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    auto c = Sm2Encrypt(key.get(), Bytes(pbPlainText, pbPlainText + ulPlainTextLen));
    if (!c || c->cipher.size() != ulPlainTextLen) return SAR_FAIL;
    CipherToBlob(*c, *pCipherText);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                               PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                               ULONG* pulPlainTextLen) {
  SKF_ENTER(("hDev", hDev)("cipherLen", pCipherText != nullptr ? pCipherText->CipherLen : 0));
  SKF_CANNED_BYTES(pbPlainText, pulPlainTextLen);
  return Guard([&]() -> ULONG {
    if (pECCPriKeyBlob == nullptr || pCipherText == nullptr || pulPlainTextLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    const ULONG n = pCipherText->CipherLen;
    if (n == 0 || n > 64 * 1024) return SAR_INDATALENERR;
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromEccPrivateBlob(*pECCPriKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    if (pbPlainText == nullptr || *pulPlainTextLen < n) {
      ULONG rv = pbPlainText == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
      *pulPlainTextLen = n;
      return rv;
    }
    auto plain = Sm2Decrypt(key.get(), BlobToCipher(*pCipherText));
    if (!plain) return SAR_INDATAERR;
    return PutBytes(*plain, pbPlainText, pulPlainTextLen);
  });
}

ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                            ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  SKF_ENTER(("hDev", hDev)("len", ulDataLen));
  SKF_CANNED_RECORD(pSignature);
  return Guard([&]() -> ULONG {
    if (pECCPriKeyBlob == nullptr || pbData == nullptr || pSignature == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    if (ulDataLen != 32) return SAR_INDATALENERR;
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromEccPrivateBlob(*pECCPriKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    Bytes r, s;
    if (!Sm2SignDigest(key.get(), Bytes(pbData, pbData + ulDataLen), r, s)) return SAR_FAIL;
    std::memset(pSignature, 0, sizeof *pSignature);
    SignatureToBlob(r, s, *pSignature);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                              ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  SKF_ENTER(("hDev", hDev)("len", ulDataLen));
  return Guard([&] { return VerifyWith(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                           ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  SKF_ENTER(("hDev", hDev)("len", ulDataLen));
  return Guard([&] { return VerifyWith(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                           ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen) {
  SKF_ENTER(("hDev", hDev)("len", ulDataLen)("signLen", ulSignLen));
  return Guard([&]() -> ULONG {
    if (pRSAPubKeyBlob == nullptr || pbData == nullptr || pbSignature == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromRsaBlob(*pRSAPubKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    return RsaVerifyRaw(key.get(), Bytes(pbData, pbData + ulDataLen),
                        Bytes(pbSignature, pbSignature + ulSignLen))
               ? SAR_OK
               : SAR_RSAENCERR;
  });
}

ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
  SKF_ENTER(("hDev", hDev)("bits", ulBitsLen));
  return Guard([&]() -> ULONG {
    if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
    if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_MODULUSLENERR;
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = GenerateRsa(ulBitsLen);
    if (!key || !RsaPrivateBlobOf(key.get(), *pBlob)) return SAR_GENRSAKEYERR;
    return SAR_OK;
  });
}

// The raw RSA operations with an outside key: the input is one block of the modulus's size.
ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                       BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                       ULONG* pulOutputLen) {
  SKF_ENTER(("hDev", hDev)("len", ulInputLen));
  return Guard([&]() -> ULONG {
    if (pRSAPubKeyBlob == nullptr || pbInput == nullptr) return SAR_INVALIDPARAMERR;
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromRsaBlob(*pRSAPubKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    return RawRsa(key.get(), true, pbInput, ulInputLen, pbOutput, pulOutputLen);
  });
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                       BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                       ULONG* pulOutputLen) {
  SKF_ENTER(("hDev", hDev)("len", ulInputLen));
  return Guard([&]() -> ULONG {
    if (pRSAPriKeyBlob == nullptr || pbInput == nullptr) return SAR_INVALIDPARAMERR;
    if (ULONG rv = OpenDev(hDev)) return rv;
    PKey key = KeyFromRsaPrivateBlob(*pRSAPriKeyBlob);
    if (!key) return SAR_INVALIDPARAMERR;
    return RawRsa(key.get(), false, pbInput, ulInputLen, pbOutput, pulOutputLen);
  });
}

}  // extern "C"
