// Containers, their key pairs and certificates, and signing with them.
#include <openssl/x509.h>

#include <algorithm>

#include "base/secret.h"
#include "softskf/blobs.h"
#include "softskf/container_ops.h"
#include "softskf/exports.h"

using namespace softskf;

namespace {

constexpr size_t kMaxContainers = 16;
constexpr ULONG kMaxCipherLen = 64 * 1024;

KeyEntry& KeyOf(ContainerEntry& c, bool sign) { return sign ? c.signKey : c.encKey; }

ULONG ContainerType(const ContainerEntry& c) {
  const std::string& t = !c.signKey.empty() ? c.signKey.type : c.encKey.type;
  if (t == "rsa") return SKF_CONTAINER_RSA;
  if (t == "sm2") return SKF_CONTAINER_ECC;
  return SKF_CONTAINER_EMPTY;
}

// A container holds keys of one kind only.
ULONG CheckKind(const ContainerEntry& c, ULONG want) {
  ULONG have = ContainerType(c);
  return have == SKF_CONTAINER_EMPTY || have == want ? SAR_OK : SAR_KEYINFOTYPEERR;
}

// The private key of a slot of the device `a` holds, which must be of `type`.
ULONG LoadKey(Access& a, const KeyEntry& k, const char* type, PKey& out) {
  if (k.empty()) return SAR_KEYNOTFOUNTERR;
  if (k.type != type) return SAR_KEYINFOTYPEERR;
  out = a.PrivateKey(k);
  return out ? SAR_OK : SAR_FILEERR;
}

ULONG OpenForUser(HCONTAINER h, Access& a) {
  if (ULONG rv = Open(h, HandleType::Container, a)) return rv;
  return a.login->user ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

}  // namespace

namespace softskf {

ULONG OpenEnvelopedSm2(Access& a, const ENVELOPEDKEYBLOB& env, PKey& pair) {
  // SM1 is not public: the soft key stands in SM4 for it (see README).
  if (env.ulSymmAlgID != SGD_SM4_ECB && env.ulSymmAlgID != SGD_SM1_ECB) {
    return SAR_NOTSUPPORTYETERR;
  }
  if (env.ulBits != 256 || env.ECCCipherBlob.CipherLen != 16) return SAR_INDATAERR;
  if (ULONG rv = CheckKind(*a.container, SKF_CONTAINER_ECC)) return rv;
  PKey signKey;
  if (ULONG rv = LoadKey(a, a.container->signKey, "sm2", signKey)) return rv;
  auto symKey = Sm2Decrypt(signKey.get(), BlobToCipher(env.ECCCipherBlob));
  if (!symKey || symKey->size() != 16) return SAR_INDATAERR;
  // The encrypted scalar stands at the end of its 64-byte field.
  const BYTE* field = env.cbEncryptedPriKey;
  bool shortForm = std::all_of(field, field + 32, [](BYTE b) { return b == 0; });
  Bytes enc = shortForm ? Bytes(field + 32, field + 64) : Bytes(field, field + 64);
  auto plain = Sm4Ecb(*symKey, enc, false);
  if (!plain) return SAR_INDATAERR;
  Bytes d(plain->end() - 32, plain->end());
  pair = Sm2PrivateFromScalar(d);
  PKey given = KeyFromEccBlob(env.PubKey);
  if (!pair || !given || EVP_PKEY_eq(pair.get(), given.get()) != 1) return SAR_INDATAERR;
  return SAR_OK;
}

ULONG GenerateRsaPair(HCONTAINER h, bool sign, ULONG bits, RSAPUBLICKEYBLOB* blob) {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  if (bits != 1024 && bits != 2048) return SAR_MODULUSLENERR;
  Access a;
  if (ULONG rv = OpenForUser(h, a)) return rv;
  if (ULONG rv = CheckKind(*a.container, SKF_CONTAINER_RSA)) return rv;
  PKey key = GenerateRsa(bits);
  if (!key) return SAR_GENRSAKEYERR;
  KeyOf(*a.container, sign) = {"rsa", PrivateKeyToPem(key.get())};
  if (ULONG rv = a.Save()) return rv;
  RsaBlobOf(key.get(), *blob);
  return SAR_OK;
}

ULONG Sm2PrivateDecrypt(HCONTAINER h, ULONG keySpec, const ECCCIPHERBLOB* cipher, BYTE* out,
                        ULONG* outLen) {
  if (cipher == nullptr || outLen == nullptr || (keySpec != 1 && keySpec != 2)) {
    return SAR_INVALIDPARAMERR;
  }
  if (cipher->CipherLen == 0 || cipher->CipherLen > kMaxCipherLen) return SAR_INDATALENERR;
  Access a;
  if (ULONG rv = OpenForUser(h, a)) return rv;
  PKey key;
  if (ULONG rv = LoadKey(a, KeyOf(*a.container, keySpec == 2), "sm2", key)) return rv;
  if (out == nullptr) {
    *outLen = cipher->CipherLen;
    return SAR_OK;
  }
  if (*outLen < cipher->CipherLen) {
    *outLen = cipher->CipherLen;
    return SAR_BUFFER_TOO_SMALL;
  }
  auto plain = Sm2Decrypt(key.get(), BlobToCipher(*cipher));
  if (!plain) return SAR_INDATAERR;
  return PutBytes(*plain, out, outLen);
}

ULONG RsaPrivateDecrypt(HCONTAINER h, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
  if (in == nullptr || outLen == nullptr) return SAR_INVALIDPARAMERR;
  Access a;
  if (ULONG rv = OpenForUser(h, a)) return rv;
  PKey key;
  if (ULONG rv = LoadKey(a, a.container->encKey, "rsa", key)) return rv;
  const ULONG k = RsaBytes(key.get());
  if (inLen != k) return SAR_INDATALENERR;
  if (out == nullptr || *outLen < k) {
    ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    *outLen = k;
    return rv;
  }
  auto plain = RsaDecryptRaw(key.get(), Bytes(in, in + inLen));
  if (!plain) return SAR_RSADECERR;
  return PutBytes(*plain, out, outLen);
}

}  // namespace softskf

extern "C" {

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                 HCONTAINER* phContainer) {
  SKF_ENTER(("hApp", hApplication)("name", szContainerName));
  return Guard([&]() -> ULONG {
    if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
    *phContainer = nullptr;
    if (ULONG rv = CheckName(szContainerName, kMaxContainerName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
    if (a.app->FindContainer(szContainerName) != nullptr) return SAR_FILE_ALREADY_EXIST;
    if (a.app->containers.size() >= kMaxContainers) return SAR_NO_ROOM;
    ContainerEntry c;
    c.name = szContainerName;
    a.app->containers.push_back(std::move(c));
    if (ULONG rv = a.Save()) return rv;
    Handle h = a.handle;
    h.type = HandleType::Container;
    h.container = szContainerName;
    *phContainer = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  SKF_ENTER(("hApp", hApplication)("name", szContainerName));
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szContainerName, kMaxContainerName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
    auto& list = a.app->containers;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ContainerEntry& c) { return c.name == szContainerName; });
    if (it == list.end()) return SAR_FILEERR;
    list.erase(it);
    return a.Save();
  });
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                               HCONTAINER* phContainer) {
  SKF_ENTER(("hApp", hApplication)("name", szContainerName));
  return Guard([&]() -> ULONG {
    if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
    *phContainer = nullptr;
    if (ULONG rv = CheckName(szContainerName, kMaxContainerName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    if (a.app->FindContainer(szContainerName) == nullptr) return SAR_FILEERR;
    Handle h = a.handle;
    h.type = HandleType::Container;
    h.container = szContainerName;
    *phContainer = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
  SKF_ENTER(("hContainer", hContainer));
  return Guard([&]() -> ULONG {
    return CloseHandleOf(hContainer, HandleType::Container) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  SKF_ENTER(("hApp", hApplication)("size", pulSize != nullptr ? *pulSize : 0));
  SKF_CANNED_BYTES(szContainerName, pulSize);
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    std::vector<std::string> names;
    for (const auto& c : a.app->containers) names.push_back(c.name);
    return PutNameList(names, szContainerName, pulSize);
  });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  SKF_ENTER(("hContainer", hContainer));
  return Guard([&]() -> ULONG {
    if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    *pulContainerType = ContainerType(*a.container);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GetConProperty(HCONTAINER hContainer, ULONG*) {
  SKF_ENTER(("hContainer", hContainer));
  return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG ulCertLen) {
  SKF_ENTER(("hContainer", hContainer)("signFlag", bSignFlag)("len", ulCertLen));
  return Guard([&]() -> ULONG {
    if (pbCert == nullptr || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    // Only a whole, well-formed certificate is stored.
    const unsigned char* p = pbCert;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(ulCertLen));
    bool whole = cert != nullptr && p == pbCert + ulCertLen;
    X509_free(cert);
    if (!whole) return SAR_INDATAERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    Bytes& slot = bSignFlag ? a.container->signCert : a.container->encCert;
    const DeviceData& d = a.data();
    if (static_cast<uint64_t>(d.UsedSpace()) - slot.size() + ulCertLen > d.totalSpace) {
      return SAR_NO_ROOM;
    }
    slot.assign(pbCert, pbCert + ulCertLen);
    return a.Save();
  });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG* pulCertLen) {
  SKF_ENTER(("hContainer", hContainer)("signFlag", bSignFlag)(
      "size", pulCertLen != nullptr ? *pulCertLen : 0));
  SKF_CANNED_BYTES(pbCert, pulCertLen);
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    const Bytes& cert = bSignFlag ? a.container->signCert : a.container->encCert;
    if (cert.empty()) return SAR_CERTNOTFOUNTERR;
    return PutBytes(cert, pbCert, pulCertLen);
  });
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                 ULONG* pulBlobLen) {
  SKF_ENTER(("hContainer", hContainer)("signFlag", bSignFlag)(
      "size", pulBlobLen != nullptr ? *pulBlobLen : 0));
  SKF_CANNED_BYTES(pbBlob, pulBlobLen);
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    const KeyEntry& k = KeyOf(*a.container, bSignFlag != FALSE);
    PKey key;
    if (ULONG rv = LoadKey(a, k, k.type.c_str(), key)) return rv;
    Bytes out;
    if (k.type == "sm2") {
      ECCPUBLICKEYBLOB blob;
      EccBlobOf(key.get(), blob);
      out.assign(reinterpret_cast<BYTE*>(&blob), reinterpret_cast<BYTE*>(&blob) + sizeof blob);
    } else {
      RSAPUBLICKEYBLOB blob;
      RsaBlobOf(key.get(), blob);
      out.assign(reinterpret_cast<BYTE*>(&blob), reinterpret_cast<BYTE*>(&blob) + sizeof blob);
    }
    return PutBytes(out, pbBlob, pulBlobLen);
  });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId));
  SKF_CANNED_RECORD(pBlob);
  return Guard([&]() -> ULONG {
    if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
    if (ulAlgId != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    if (ULONG rv = CheckKind(*a.container, SKF_CONTAINER_ECC)) return rv;
    PKey key = GenerateSm2();
    if (!key) return SAR_FAIL;
    a.container->signKey = {"sm2", PrivateKeyToPem(key.get())};
    if (ULONG rv = a.Save()) return rv;
    EccBlobOf(key.get(), *pBlob);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  SKF_ENTER(("hContainer", hContainer)("bits", ulBitsLen));
  SKF_CANNED_RECORD(pBlob);
  return Guard([&] { return GenerateRsaPair(hContainer, true, ulBitsLen, pBlob); });
}

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  SKF_ENTER(("hContainer", hContainer)(
      "symmAlgId", pEnvelopedKeyBlob != nullptr ? pEnvelopedKeyBlob->ulSymmAlgID : 0));
  return Guard([&]() -> ULONG {
    if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    PKey pair;
    if (ULONG rv = OpenEnvelopedSm2(a, *pEnvelopedKeyBlob, pair)) return rv;
    a.container->encKey = {"sm2", PrivateKeyToPem(pair.get())};
    return a.Save();
  });
}

// The key pair is a PKCS#1 RSAPrivateKey encrypted with SM4-ECB (SM1 and SSF33 ids served by
// SM4) under a key wrapped for the container's signing key; PKCS#5 filler may follow it.
ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                  ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                  ULONG ulEncryptedDataLen) {
  SKF_ENTER(("hContainer", hContainer)("symAlgId", ulSymAlgId)("wrappedLen", ulWrappedKeyLen)(
      "dataLen", ulEncryptedDataLen));
  return Guard([&]() -> ULONG {
    if (pbWrappedKey == nullptr || ulWrappedKeyLen == 0 || pbEncryptedData == nullptr ||
        ulEncryptedDataLen == 0) {
      return SAR_INVALIDPARAMERR;
    }
    if (ulSymAlgId != SGD_SM4_ECB && ulSymAlgId != SGD_SM1_ECB && ulSymAlgId != SGD_SSF33_ECB) {
      return SAR_NOTSUPPORTYETERR;
    }
    if (ulEncryptedDataLen % 16 != 0) return SAR_INDATALENERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    if (ULONG rv = CheckKind(*a.container, SKF_CONTAINER_RSA)) return rv;
    PKey signKey;
    if (ULONG rv = LoadKey(a, a.container->signKey, "rsa", signKey)) return rv;
    auto symKey =
        RsaDecryptPkcs1(signKey.get(), Bytes(pbWrappedKey, pbWrappedKey + ulWrappedKeyLen));
    if (!symKey || symKey->size() != 16) return SAR_INDATAERR;
    auto plain =
        Sm4Ecb(*symKey, Bytes(pbEncryptedData, pbEncryptedData + ulEncryptedDataLen), false);
    if (!plain) return SAR_INDATAERR;
    const unsigned char* p = plain->data();
    EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(plain->size()));
    PKey pair(raw);
    base::Wipe(plain->data(), plain->size());
    // Up to one whole block of padding follows the key (a 16-byte filler when its DER fills whole
    // blocks).
    if (!pair || plain->data() + plain->size() - p > 16) return SAR_INDATAERR;
    const int bits = EVP_PKEY_get_bits(pair.get());
    if (bits != 1024 && bits != 2048) return SAR_MODULUSLENERR;
    a.container->encKey = {"rsa", PrivateKeyToPem(pair.get())};
    return a.Save();
  });
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                             PECCSIGNATUREBLOB pSignature) {
  SKF_ENTER(("hContainer", hContainer)("len", ulDataLen));
  SKF_CANNED_RECORD(pSignature);
  return Guard([&]() -> ULONG {
    if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    PKey key;
    if (ULONG rv = LoadKey(a, a.container->signKey, "sm2", key)) return rv;
    a.lock.unlock();  // the key is ours now; signing needs no device state
    Bytes r, s;
    if (!Sm2SignDigest(key.get(), Bytes(pbData, pbData + ulDataLen), r, s)) return SAR_FAIL;
    std::memset(pSignature, 0, sizeof *pSignature);
    SignatureToBlob(r, s, *pSignature);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                             BYTE* pbSignature, ULONG* pulSignLen) {
  SKF_ENTER(("hContainer", hContainer)("len", ulDataLen)("size",
                                                         pulSignLen != nullptr ? *pulSignLen : 0));
  SKF_CANNED_BYTES(pbSignature, pulSignLen);
  return Guard([&]() -> ULONG {
    if (pbData == nullptr || ulDataLen == 0 || pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = OpenForUser(hContainer, a)) return rv;
    PKey key;
    if (ULONG rv = LoadKey(a, a.container->signKey, "rsa", key)) return rv;
    a.lock.unlock();
    const ULONG k = RsaBytes(key.get());
    if (ulDataLen > k - 11) return SAR_INDATALENERR;
    if (pbSignature == nullptr || *pulSignLen < k) {
      ULONG rv = pbSignature == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
      *pulSignLen = k;
      return rv;
    }
    auto sig = RsaSignRaw(key.get(), Bytes(pbData, pbData + ulDataLen));
    if (!sig) return SAR_FAIL;
    return PutBytes(*sig, pbSignature, pulSignLen);
  });
}

}  // extern "C"
