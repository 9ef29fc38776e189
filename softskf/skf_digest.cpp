// Digests and MACs on the key: SM3 (with the signer's Z when a public key and id are given),
// SHA-1 and SHA-256; the CBC-MAC of a session key.
#include "softskf/exports.h"
#include "softskf/session.h"

using namespace softskf;

namespace {

constexpr size_t kBlock = 16;

const EVP_MD* MdOf(ULONG algId) {
  switch (algId) {
    case SGD_SM3:
      return EVP_sm3();
    case SGD_SHA1:
      return EVP_sha1();
    case SGD_SHA256:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

// The state of a handle of `type` whose device is still there.
template <class T>
ULONG FindState(HANDLE h, HandleType type, std::shared_ptr<T> Handle::*member,
                std::shared_ptr<T>& out) {
  auto rec = FindHandle(h);
  if (!rec || rec->type != type || !((*rec).*member)) return SAR_INVALIDHANDLEERR;
  Access a;
  if (ULONG rv = OpenRecord(*rec, HandleType::Dev, a)) return rv;
  out = (*rec).*member;
  return SAR_OK;
}

// Adds data; with `out`, finishes. A size query or a short buffer changes nothing.
ULONG HashStep(HANDLE h, const BYTE* in, ULONG n, bool finish, BYTE* out, ULONG* outLen) {
  if (in == nullptr && n > 0) return SAR_INVALIDPARAMERR;
  std::shared_ptr<HashState> s;
  if (ULONG rv = FindState(h, HandleType::Hash, &Handle::hash, s)) return rv;
  std::lock_guard lock(s->mu);
  if (s->done) return SAR_NOTINITIALIZEERR;
  if (finish) {
    if (outLen == nullptr) return SAR_INVALIDPARAMERR;
    const auto size = static_cast<ULONG>(EVP_MD_CTX_get_size(s->ctx.get()));
    if (out == nullptr || *outLen < size) {
      ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
      *outLen = size;
      return rv;
    }
  }
  if (n > 0 && EVP_DigestUpdate(s->ctx.get(), in, n) != 1) return SAR_HASHERR;
  if (!finish) return SAR_OK;
  unsigned len = 0;
  s->done = true;
  if (EVP_DigestFinal_ex(s->ctx.get(), out, &len) != 1) return SAR_HASHERR;
  *outLen = len;
  return SAR_OK;
}

ULONG MacStep(HANDLE h, const BYTE* in, ULONG n, bool finish, BYTE* out, ULONG* outLen) {
  if (in == nullptr && n > 0) return SAR_INVALIDPARAMERR;
  std::shared_ptr<MacState> s;
  if (ULONG rv = FindState(h, HandleType::Mac, &Handle::mac, s)) return rv;
  std::lock_guard lock(s->mu);
  if (s->done) return SAR_NOTINITIALIZEERR;
  if (finish) {
    if (outLen == nullptr) return SAR_INVALIDPARAMERR;
    if (out == nullptr || *outLen < kBlock) {
      ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
      *outLen = kBlock;
      return rv;
    }
  }
  Bytes all = s->pending;
  if (n > 0) all.insert(all.end(), in, in + n);
  if (finish) {
    if (s->padding == 1) {
      const size_t pad = kBlock - all.size() % kBlock;
      all.insert(all.end(), pad, static_cast<BYTE>(pad));
    } else if (all.empty() || all.size() % kBlock != 0) {
      s->done = true;
      return SAR_INDATALENERR;
    }
  }
  const size_t whole = all.size() / kBlock * kBlock;
  Bytes key;
  {
    std::lock_guard keyLock(s->key->mu);
    key = s->key->key;
  }
  auto done =
      Sm4Cbc(key, s->chain, Bytes(all.begin(), all.begin() + static_cast<long>(whole)), true);
  if (!done) return SAR_FAIL;
  s->pending.assign(all.begin() + static_cast<long>(whole), all.end());
  if (!finish) return SAR_OK;
  s->done = true;
  std::copy(s->chain.begin(), s->chain.end(), out);
  *outLen = kBlock;
  return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID,
                            ULONG ulIDLen, HANDLE* phHash) {
  SKF_ENTER(("hDev", hDev)("algId", ulAlgID)("idLen", ulIDLen));
  return Guard([&]() -> ULONG {
    if (phHash == nullptr || (pucID == nullptr && ulIDLen > 0)) return SAR_INVALIDPARAMERR;
    *phHash = nullptr;
    const EVP_MD* md = MdOf(ulAlgID);
    if (md == nullptr) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    auto st = std::make_shared<HashState>();
    st->ctx.reset(EVP_MD_CTX_new());
    if (!st->ctx || EVP_DigestInit_ex(st->ctx.get(), md, nullptr) != 1) return SAR_HASHOBJERR;
    // SM3 for an SM2 signature begins with the signer's Z.
    if (ulAlgID == SGD_SM3 && pPubKey != nullptr && ulIDLen > 0) {
      Bytes x, y;
      if (!BlobXY(pPubKey, x, y)) return SAR_INVALIDPARAMERR;
      auto z = Sm2Z(Bytes(pucID, pucID + ulIDLen), x, y);
      if (!z) return SAR_INVALIDPARAMERR;
      EVP_DigestUpdate(st->ctx.get(), z->data(), z->size());
    }
    Handle h = a.handle;
    h.type = HandleType::Hash;
    h.challenge.clear();
    h.hash = std::move(st);
    *phHash = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                        ULONG* pulHashLen) {
  SKF_ENTER(("hHash", hHash)("len", ulDataLen));
  return Guard([&] { return HashStep(hHash, pbData, ulDataLen, true, pbHashData, pulHashLen); });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  SKF_ENTER(("hHash", hHash)("len", ulDataLen));
  return Guard([&] { return HashStep(hHash, pbData, ulDataLen, false, nullptr, nullptr); });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  SKF_ENTER(("hHash", hHash));
  return Guard([&] { return HashStep(hHash, nullptr, 0, true, pHashData, pulHashLen); });
}

ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  SKF_ENTER(("hKey", hKey));
  return Guard([&]() -> ULONG {
    if (pMacParam == nullptr || phMac == nullptr) return SAR_INVALIDPARAMERR;
    *phMac = nullptr;
    if (pMacParam->PaddingType > 1 || (pMacParam->IVLen != 0 && pMacParam->IVLen != kBlock)) {
      return SAR_INVALIDPARAMERR;
    }
    auto rec = FindHandle(hKey);
    std::shared_ptr<SessionKeyState> key;
    if (ULONG rv = FindSessionKey(hKey, key)) return rv;
    auto st = std::make_shared<MacState>();
    st->key = std::move(key);
    st->padding = pMacParam->PaddingType;
    st->chain = pMacParam->IVLen == kBlock ? Bytes(pMacParam->IV, pMacParam->IV + kBlock)
                                           : Bytes(kBlock, 0);
    Handle h = *rec;
    h.type = HandleType::Mac;
    h.key.reset();
    h.mac = std::move(st);
    *phMac = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData,
                     ULONG* pulMacLen) {
  SKF_ENTER(("hMac", hMac)("len", ulDataLen));
  return Guard([&] { return MacStep(hMac, pbData, ulDataLen, true, pbMacData, pulMacLen); });
}

ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  SKF_ENTER(("hMac", hMac)("len", ulDataLen));
  return Guard([&] { return MacStep(hMac, pbData, ulDataLen, false, nullptr, nullptr); });
}

ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  SKF_ENTER(("hMac", hMac));
  return Guard([&] { return MacStep(hMac, nullptr, 0, true, pbMacData, pulMacDataLen); });
}

}  // extern "C"
