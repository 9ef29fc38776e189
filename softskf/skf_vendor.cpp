// Vendor extensions; left out of the build without them.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "base/secret.h"
#include "softskf/container_ops.h"
#include "softskf/exports.h"
#include "softskf/session.h"

using namespace softskf;

namespace {

// The e-seal functions work with the user's login.
ULONG OpenEps(HAPPLICATION h, Access& a) {
  if (ULONG rv = Open(h, HandleType::App, a)) return rv;
  return a.login->user ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

enum class EpsOp { Encrypt, Decrypt, Mac };

struct EpsCall {
  HAPPLICATION app;
  ULONG keyIndex, algId;
  const BYTE* iv;
  ULONG ivLen, divCount;
  const BYTE* div;
  ULONG divLen;
  const BYTE* in;
  ULONG inLen;
};

// Each 16-byte diversification component in turn replaces the key by its SM4 encryption
// under the key.
ULONG Diversify(Bytes& key, const EpsCall& c) {
  if (c.divCount == 0) return c.divLen == 0 ? SAR_OK : SAR_INVALIDPARAMERR;
  if (c.div == nullptr || c.divLen != 16 * c.divCount) return SAR_INVALIDPARAMERR;
  for (ULONG i = 0; i < c.divCount; ++i) {
    auto next = Sm4Ecb(key, Bytes(c.div + 16 * i, c.div + 16 * (i + 1)), true);
    if (!next) return SAR_FAIL;
    key = std::move(*next);
  }
  return SAR_OK;
}

// SM4 with an indexed key, without padding: the input is whole blocks. The MAC is the last
// block of the CBC encryption (a zero IV when none is given).
ULONG EpsCipher(const EpsCall& c, EpsOp op, BYTE* out, ULONG* outLen) {
  if (c.in == nullptr || c.inLen == 0 || outLen == nullptr) return SAR_INVALIDPARAMERR;
  if (c.iv == nullptr && c.ivLen != 0) return SAR_INVALIDPARAMERR;
  if (!SessionAlgSupported(c.algId)) return SAR_NOTSUPPORTYETERR;
  if (c.inLen % 16 != 0) return SAR_INDATALENERR;
  const bool cbc = op == EpsOp::Mac || (c.algId & 0xFF) == 0x02;
  Bytes chain(16, 0);
  if (c.ivLen != 0 || (cbc && op != EpsOp::Mac)) {
    if (c.ivLen != 16) return SAR_INVALIDPARAMERR;
    chain.assign(c.iv, c.iv + 16);
  }
  const size_t size = op == EpsOp::Mac ? 16 : c.inLen;
  if (out == nullptr || *outLen < size) {
    ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    *outLen = static_cast<ULONG>(size);
    return rv;
  }
  Bytes key;
  {
    Access a;
    if (ULONG rv = OpenEps(c.app, a)) return rv;
    auto it = a.app->epsKeys.find(c.keyIndex);
    if (it == a.app->epsKeys.end()) return SAR_KEYNOTFOUNTERR;
    key = it->second;
  }
  if (ULONG rv = Diversify(key, c)) return rv;
  const Bytes in(c.in, c.in + c.inLen);
  const bool enc = op != EpsOp::Decrypt;
  auto done = cbc ? Sm4Cbc(key, chain, in, enc) : Sm4Ecb(key, in, enc);
  base::Wipe(key.data(), key.size());
  if (!done) return SAR_FAIL;
  if (op == EpsOp::Mac) done->erase(done->begin(), done->end() - 16);
  return PutBytes(*done, out, outLen);
}

}  // namespace

namespace softskf {

ULONG UnblockChallenge(HAPPLICATION h, LPSTR out, ULONG* len) {
  if (out == nullptr || len == nullptr) return SAR_INVALIDPARAMERR;
  Access a;
  if (ULONG rv = Open(h, HandleType::App, a)) return rv;
  const std::string challenge = Hex(RandomBytes(8));
  if (*len < challenge.size() + 1) {
    *len = static_cast<ULONG>(challenge.size() + 1);
    return SAR_BUFFER_TOO_SMALL;
  }
  UpdateHandle(h, [&](Handle& rec) { rec.challenge.assign(challenge.begin(), challenge.end()); });
  std::copy(challenge.begin(), challenge.end(), out);
  out[challenge.size()] = '\0';
  *len = static_cast<ULONG>(challenge.size());
  return SAR_OK;
}

ULONG UnblockByCode(HAPPLICATION h, const char* code) {
  Access a;
  if (ULONG rv = Open(h, HandleType::App, a)) return rv;
  const std::string challenge(a.handle.challenge.begin(), a.handle.challenge.end());
  UpdateHandle(h, [](Handle& rec) { rec.challenge.clear(); });
  if (challenge.empty()) return SAR_FAIL;
  const std::string expected = UnblockCode(a.app->adminPin, challenge);
  const std::string given(code);
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
    return SAR_FAIL;
  }
  a.app->userPin.remain = a.app->userPin.maxRetry;
  return a.Save();
}

}  // namespace softskf

// The three cipher functions; the journal gets no key, IV or data.
#define SOFTSKF_EPS_CIPHER(name, op)                                                              \
  ULONG DEVAPI name(HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,       \
                    ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent,                        \
                    ULONG ulDivComponentLen, BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData,  \
                    ULONG* pulOutDataLen, ULONG ulFlags) {                                        \
    SKF_ENTER(("hApp", hApplication)("keyIndex", ulKeyIndex)("algId", ulAlgId)("ivLen", ulIVLen)( \
        "divCount", ulDivCount)("divLen", ulDivComponentLen)("len", ulInDataLen)("flags",         \
                                                                                 ulFlags));       \
    return Guard([&] {                                                                            \
      return EpsCipher(EpsCall{hApplication, ulKeyIndex, ulAlgId, pbIV, ulIVLen, ulDivCount,      \
                               pbDivComponent, ulDivComponentLen, pbInData, ulInDataLen},         \
                       op, pbOutData, pulOutDataLen);                                             \
    });                                                                                           \
  }

extern "C" {

// ulKeySpec 1 selects the encryption key pair, 2 the signing one.
ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                               BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  SKF_ENTER(("hContainer", hContainer)("keySpec", ulKeySpec)(
      "cipherLen", pCipherText != nullptr ? pCipherText->CipherLen : 0)(
      "size", pulPlainTextLen != nullptr ? *pulPlainTextLen : 0));
  SKF_CANNED_BYTES(pbPlainText, pulPlainTextLen);
  return Guard([&] {
    return Sm2PrivateDecrypt(hContainer, ulKeySpec, pCipherText, pbPlainText, pulPlainTextLen);
  });
}

ULONG DEVAPI SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                                  BYTE* pbOutData, ULONG* pulOutDataLen) {
  SKF_ENTER(("hContainer", hContainer)("len", ulInDataLen)(
      "size", pulOutDataLen != nullptr ? *pulOutDataLen : 0));
  SKF_CANNED_BYTES(pbOutData, pulOutDataLen);
  return Guard([&] {
    return RsaPrivateDecrypt(hContainer, pbInData, ulInDataLen, pbOutData, pulOutDataLen);
  });
}

// Both forms share this one definition: a caller of the five-argument form leaves the flag
// word undefined, and the flag changes nothing here.
ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                            BYTE* pbOutData, ULONG* pulOutDataLen, ULONG) {
  SKF_ENTER(("hContainer", hContainer)("len", ulInDataLen)(
      "size", pulOutDataLen != nullptr ? *pulOutDataLen : 0));
  SKF_CANNED_BYTES(pbOutData, pulOutDataLen);
  return Guard([&] {
    return RsaPrivateDecrypt(hContainer, pbInData, ulInDataLen, pbOutData, pulOutDataLen);
  });
}

// ulSelector 2 makes the encryption key pair; any other value the signing one.
ULONG DEVAPI SKF_Ex_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulSelector, ULONG ulBitsLen,
                                  RSAPUBLICKEYBLOB* pBlob) {
  SKF_ENTER(("hContainer", hContainer)("selector", ulSelector)("bits", ulBitsLen));
  SKF_CANNED_RECORD(pBlob);
  return Guard([&] { return GenerateRsaPair(hContainer, ulSelector != 2, ulBitsLen, pBlob); });
}

ULONG DEVAPI SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId));
  return Guard([&]() -> ULONG {
    if (phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
    *phSessionKey = nullptr;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    *phSessionKey = NewSessionKey(a.handle, ulAlgId, RandomBytes(kSessionKeyLen));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                             PECCCIPHERBLOB pData) {
  SKF_ENTER(("hKey", hSessionKey));
  return Guard([&]() -> ULONG {
    std::shared_ptr<SessionKeyState> s;
    if (ULONG rv = FindSessionKey(hSessionKey, s)) return rv;
    std::lock_guard lock(s->mu);
    return WrapForEcc(pPubKey, s->key, pData);
  });
}

ULONG DEVAPI SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey,
                                             BYTE* pbData, ULONG* pulDataLen) {
  SKF_ENTER(("hKey", hSessionKey)("size", pulDataLen != nullptr ? *pulDataLen : 0));
  return Guard([&]() -> ULONG {
    std::shared_ptr<SessionKeyState> s;
    if (ULONG rv = FindSessionKey(hSessionKey, s)) return rv;
    std::lock_guard lock(s->mu);
    return WrapForRsa(pPubKey, s->key, pbData, pulDataLen);
  });
}

// Both texts are Base64: the encryption certificate (DER) and its SM2 key pair as an SKF
// enveloped-key record (see SKF_ImportECCKeyPair). The certificate must hold that key.
ULONG DEVAPI SKF_ImportEncryptCert(HCONTAINER hContainer, LPSTR szEncCert, LPSTR szEncPriKey) {
  SKF_ENTER(("hContainer", hContainer));
  return Guard([&]() -> ULONG {
    if (szEncCert == nullptr || szEncPriKey == nullptr) return SAR_INVALIDPARAMERR;
    auto cert = FromBase64(szEncCert);
    auto env = FromBase64(szEncPriKey);
    if (!cert || !env) return SAR_INDATAERR;
    const size_t head = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher);
    if (env->size() < head ||
        env->size() - head <
            reinterpret_cast<const ENVELOPEDKEYBLOB*>(env->data())->ECCCipherBlob.CipherLen) {
      return SAR_INDATALENERR;
    }
    const unsigned char* p = cert->data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->size()));
    const bool whole = x != nullptr && p == cert->data() + cert->size();
    PKey certKey(x != nullptr ? X509_get_pubkey(x) : nullptr);
    X509_free(x);
    if (!whole || !certKey) return SAR_INDATAERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
    PKey pair;
    if (ULONG rv =
            OpenEnvelopedSm2(a, *reinterpret_cast<const ENVELOPEDKEYBLOB*>(env->data()), pair)) {
      return rv;
    }
    if (EVP_PKEY_eq(pair.get(), certKey.get()) != 1) return SAR_KEYUSAGEERR;
    const DeviceData& d = a.data();
    if (static_cast<uint64_t>(d.UsedSpace()) - a.container->encCert.size() + cert->size() >
        d.totalSpace) {
      return SAR_NO_ROOM;
    }
    a.container->encKey = {"sm2", PrivateKeyToPem(pair.get())};
    a.container->encCert = std::move(*cert);
    return a.Save();
  });
}

ULONG DEVAPI EPS_ImportSymmKey(HCONTAINER hContainer, ULONG ulKeyIndex, BYTE* pbKey, ULONG ulKeyLen,
                               ULONG ulFlags) {
  SKF_ENTER(("hContainer", hContainer)("keyIndex", ulKeyIndex)("len", ulKeyLen)("flags", ulFlags));
  return Guard([&]() -> ULONG {
    if (pbKey == nullptr || ulKeyLen == 0) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
    Bytes key;
    if (ULONG rv = UnwrapSessionKey(a, pbKey, ulKeyLen, key)) return rv;
    a.app->epsKeys[ulKeyIndex] = std::move(key);
    return a.Save();
  });
}

ULONG DEVAPI EPS_WriteESealData(HAPPLICATION hApplication, BYTE* pbData, ULONG ulDataLen,
                                ULONG ulFlags) {
  SKF_ENTER(("hApp", hApplication)("len", ulDataLen)("flags", ulFlags));
  return Guard([&]() -> ULONG {
    if (pbData == nullptr || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = OpenEps(hApplication, a)) return rv;
    const DeviceData& d = a.data();
    if (static_cast<uint64_t>(d.UsedSpace()) - a.app->esealData.size() + ulDataLen > d.totalSpace) {
      return SAR_NO_ROOM;
    }
    a.app->esealData.assign(pbData, pbData + ulDataLen);
    return a.Save();
  });
}

ULONG DEVAPI EPS_ReadESealData(HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId,
                               BYTE* pbData, ULONG* pulDataLen, ULONG ulFlags) {
  SKF_ENTER(("hApp", hApplication)("keyIndex", ulKeyIndex)("algId", ulAlgId)("flags", ulFlags));
  SKF_CANNED_BYTES(pbData, pulDataLen);
  return Guard([&]() -> ULONG {
    if (pulDataLen == nullptr) return SAR_INVALIDPARAMERR;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = OpenEps(hApplication, a)) return rv;
    auto key = a.app->epsKeys.find(ulKeyIndex);
    if (key == a.app->epsKeys.end()) return SAR_KEYNOTFOUNTERR;
    if (a.app->esealData.empty()) return SAR_FILEERR;
    // The seal leaves the key only encrypted under the chosen key: PKCS#5-padded, a zero IV
    // in CBC mode.
    Bytes data = a.app->esealData;
    const size_t n = 16 - data.size() % 16;
    data.insert(data.end(), n, static_cast<BYTE>(n));
    Bytes chain(16, 0);
    auto out = (ulAlgId & 0xFF) == 0x02 ? Sm4Cbc(key->second, chain, data, true)
                                        : Sm4Ecb(key->second, data, true);
    if (!out) return SAR_FAIL;
    return PutBytes(*out, pbData, pulDataLen);
  });
}

SOFTSKF_EPS_CIPHER(EPS_Encrypt, EpsOp::Encrypt)
SOFTSKF_EPS_CIPHER(EPS_Decrypt, EpsOp::Decrypt)
SOFTSKF_EPS_CIPHER(EPS_Mac, EpsOp::Mac)

}  // extern "C"
