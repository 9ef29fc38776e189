// Session keys: made from plain bytes, imported under the container's encryption key,
// generated and exported under an outside public key; symmetric encryption with them.
#include "softskf/session.h"

#include "base/secret.h"
#include "base/skf/algs.h"
#include "softskf/blobs.h"
#include "softskf/exports.h"

using namespace softskf;

namespace softskf {

SessionKeyState::~SessionKeyState() { base::Wipe(key.data(), key.size()); }
AgreementState::~AgreementState() { base::Wipe(r.data(), r.size()); }

bool SessionAlgSupported(ULONG algId) { return base::skf::IsSessionCipher(algId); }

HANDLE NewSessionKey(const Handle& under, ULONG algId, Bytes key) {
  Handle h = under;
  h.type = HandleType::Key;
  h.challenge.clear();
  h.agreement.reset();
  h.key = std::make_shared<SessionKeyState>();
  h.key->algId = algId;
  h.key->key = std::move(key);
  return NewHandle(std::move(h));
}

ULONG FindSessionKey(HANDLE h, std::shared_ptr<SessionKeyState>& out) {
  auto rec = FindHandle(h);
  if (!rec || rec->type != HandleType::Key || !rec->key) return SAR_INVALIDHANDLEERR;
  Access a;
  if (ULONG rv = OpenRecord(*rec, HandleType::Dev, a)) return rv;
  out = rec->key;
  return SAR_OK;
}

ULONG WrapForEcc(const ECCPUBLICKEYBLOB* pub, const Bytes& key, ECCCIPHERBLOB* out) {
  if (pub == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  PKey k = KeyFromEccBlob(*pub);
  if (!k) return SAR_INVALIDPARAMERR;
  auto c = Sm2Encrypt(k.get(), key);
  if (!c || c->cipher.size() != key.size()) return SAR_FAIL;
  CipherToBlob(*c, *out);
  return SAR_OK;
}

ULONG WrapForRsa(const RSAPUBLICKEYBLOB* pub, const Bytes& key, BYTE* out, ULONG* outLen) {
  if (pub == nullptr || outLen == nullptr) return SAR_INVALIDPARAMERR;
  PKey k = KeyFromRsaBlob(*pub);
  if (!k) return SAR_INVALIDPARAMERR;
  const ULONG size = RsaBytes(k.get());
  if (out == nullptr || *outLen < size) {
    ULONG rv = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    *outLen = size;
    return rv;
  }
  auto c = RsaEncryptPkcs1(k.get(), key);
  if (!c) return SAR_RSAENCERR;
  return PutBytes(*c, out, outLen);
}

bool BlobXY(const ECCPUBLICKEYBLOB* blob, Bytes& x, Bytes& y) {
  if (blob == nullptr || blob->BitLen != 256) return false;
  auto tx = Tail32(blob->XCoordinate);
  auto ty = Tail32(blob->YCoordinate);
  if (!tx || !ty) return false;
  x = std::move(*tx);
  y = std::move(*ty);
  return true;
}

// The container's encryption private key opens a wrapped session key.
ULONG UnwrapSessionKey(Access& a, const BYTE* data, ULONG len, Bytes& key) {
  const KeyEntry& k = a.container->encKey;
  if (k.empty()) return SAR_KEYNOTFOUNTERR;
  PKey priv = a.PrivateKey(k);
  if (!priv) return SAR_FILEERR;
  std::optional<Bytes> plain;
  if (k.type == "sm2") {
    if (len < offsetof(ECCCIPHERBLOB, Cipher)) return SAR_INDATALENERR;
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(data);
    if (blob->CipherLen == 0 || blob->CipherLen > len - offsetof(ECCCIPHERBLOB, Cipher)) {
      return SAR_INDATALENERR;
    }
    plain = Sm2Decrypt(priv.get(), BlobToCipher(*blob));
  } else {
    plain = RsaDecryptPkcs1(priv.get(), Bytes(data, data + len));
  }
  if (!plain || plain->size() != kSessionKeyLen) return SAR_INDATAERR;
  key = std::move(*plain);
  return SAR_OK;
}

}  // namespace softskf

namespace {

constexpr size_t kBlock = 16;

bool IsCbc(ULONG algId) { return (algId & 0xFF) == 0x02; }

std::optional<Bytes> Apply(const SessionKeyState& s, CipherRun& run, const Bytes& blocks) {
  const bool enc = run.op == CipherRun::Op::Encrypt;
  if (run.chain.empty()) return Sm4Ecb(s.key, blocks, enc);
  return Sm4Cbc(s.key, run.chain, blocks, enc);
}

// What an update turns into output: whole blocks, and when decrypting with padding the last
// block stays back, since only the final step knows it is the last.
size_t UpdateSize(const CipherRun& run, size_t n) {
  const size_t total = run.pending.size() + n;
  if (run.op == CipherRun::Op::Decrypt && run.padding == 1) {
    return total == 0 ? 0 : (total - 1) / kBlock * kBlock;
  }
  return total / kBlock * kBlock;
}

ULONG Update(const SessionKeyState& s, CipherRun& run, const BYTE* in, ULONG n, Bytes& out) {
  Bytes all = run.pending;
  if (n > 0) all.insert(all.end(), in, in + n);
  const size_t size = UpdateSize(run, n);
  auto done = Apply(s, run, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size)));
  if (!done) return SAR_FAIL;
  run.pending.assign(all.begin() + static_cast<std::ptrdiff_t>(size), all.end());
  out = std::move(*done);
  return SAR_OK;
}

ULONG Final(const SessionKeyState& s, CipherRun& run, Bytes& out) {
  Bytes rest = run.pending;
  run.pending.clear();
  if (run.op == CipherRun::Op::Encrypt) {
    if (run.padding == 1) {
      const size_t n = kBlock - rest.size();
      rest.insert(rest.end(), n, static_cast<BYTE>(n));
    } else if (!rest.empty()) {
      return SAR_INDATALENERR;  // a partial block without padding
    }
    auto done = Apply(s, run, rest);
    if (!done) return SAR_FAIL;
    out = std::move(*done);
    return SAR_OK;
  }
  if (run.padding == 0) {
    if (!rest.empty()) return SAR_INDATALENERR;
    out.clear();
    return SAR_OK;
  }
  if (rest.size() != kBlock) return SAR_INDATALENERR;
  auto done = Apply(s, run, rest);
  if (!done) return SAR_FAIL;
  const BYTE n = done->back();
  if (n == 0 || n > kBlock) return SAR_DECRYPTPADERR;
  for (size_t i = kBlock - n; i < kBlock; ++i) {
    if ((*done)[i] != n) return SAR_DECRYPTPADERR;
  }
  done->resize(kBlock - n);
  out = std::move(*done);
  return SAR_OK;
}

ULONG Init(HANDLE hKey, const BLOCKCIPHERPARAM& p, CipherRun::Op op) {
  std::shared_ptr<SessionKeyState> s;
  if (ULONG rv = FindSessionKey(hKey, s)) return rv;
  if (p.IVLen > MAX_IV_LEN || p.PaddingType > 1) return SAR_INVALIDPARAMERR;
  std::lock_guard lock(s->mu);
  CipherRun run;
  run.op = op;
  run.padding = p.PaddingType;
  if (IsCbc(s->algId)) {
    if (p.IVLen != kBlock) return SAR_INVALIDPARAMERR;
    run.chain.assign(p.IV, p.IV + kBlock);
  }
  s->run = std::move(run);
  return SAR_OK;
}

// One step of a running operation, done on a copy that replaces the state only when output
// was delivered: a size query or a short buffer changes nothing.
template <class Step>
ULONG RunStep(HANDLE hKey, CipherRun::Op op, BYTE* out, ULONG* outLen, bool ends, Step&& step) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  std::shared_ptr<SessionKeyState> s;
  if (ULONG rv = FindSessionKey(hKey, s)) return rv;
  std::lock_guard lock(s->mu);
  if (s->run.op != op) return SAR_NOTINITIALIZEERR;
  CipherRun run = s->run;
  Bytes result;
  if (ULONG rv = step(*s, run, result)) {
    s->run = CipherRun{};  // a failed step ends the operation
    return rv;
  }
  ULONG rv = PutBytes(result, out, outLen);
  if (rv == SAR_OK && out != nullptr) s->run = ends ? CipherRun{} : std::move(run);
  return rv;
}

ULONG UpdateStep(HANDLE hKey, CipherRun::Op op, BYTE* in, ULONG n, BYTE* out, ULONG* outLen) {
  if (in == nullptr && n > 0) return SAR_INVALIDPARAMERR;
  return RunStep(hKey, op, out, outLen, false,
                 [&](const SessionKeyState& s, CipherRun& run, Bytes& result) {
                   return Update(s, run, in, n, result);
                 });
}

ULONG FinalStep(HANDLE hKey, CipherRun::Op op, BYTE* out, ULONG* outLen) {
  return RunStep(hKey, op, out, outLen, true,
                 [&](const SessionKeyState& s, CipherRun& run, Bytes& result) {
                   return Final(s, run, result);
                 });
}

// Update and final in one call.
ULONG WholeStep(HANDLE hKey, CipherRun::Op op, BYTE* in, ULONG n, BYTE* out, ULONG* outLen) {
  if (in == nullptr && n > 0) return SAR_INVALIDPARAMERR;
  return RunStep(hKey, op, out, outLen, true,
                 [&](const SessionKeyState& s, CipherRun& run, Bytes& result) {
                   Bytes last;
                   if (ULONG rv = Update(s, run, in, n, result)) return rv;
                   if (ULONG rv = Final(s, run, last)) return rv;
                   result.insert(result.end(), last.begin(), last.end());
                   return ULONG{SAR_OK};
                 });
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  SKF_ENTER(("hDev", hDev)("algId", ulAlgID));
  return Guard([&]() -> ULONG {
    if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
    *phKey = nullptr;
    if (!SessionAlgSupported(ulAlgID)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    *phKey = NewSessionKey(a.handle, ulAlgID, Bytes(pbKey, pbKey + kSessionKeyLen));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                                  ULONG ulWrapedLen, HANDLE* phKey) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId)("len", ulWrapedLen));
  return Guard([&]() -> ULONG {
    if (pbWrapedData == nullptr || ulWrapedLen == 0 || phKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    *phKey = nullptr;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    if (!a.login->user) return SAR_USER_NOT_LOGGED_IN;
    Bytes key;
    if (ULONG rv = UnwrapSessionKey(a, pbWrapedData, ulWrapedLen, key)) return rv;
    *phKey = NewSessionKey(a.handle, ulAlgId, std::move(key));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                     ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                                     HANDLE* phSessionKey) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId));
  return Guard([&]() -> ULONG {
    if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    *phSessionKey = nullptr;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    Bytes key = RandomBytes(kSessionKeyLen);
    if (ULONG rv = WrapForEcc(pPubKey, key, pData)) return rv;
    *phSessionKey = NewSessionKey(a.handle, ulAlgId, std::move(key));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                     RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen,
                                     HANDLE* phSessionKey) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId)("size",
                                                         pulDataLen != nullptr ? *pulDataLen : 0));
  return Guard([&]() -> ULONG {
    if (pPubKey == nullptr || pulDataLen == nullptr || phSessionKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    *phSessionKey = nullptr;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    Bytes key = RandomBytes(kSessionKeyLen);
    ULONG rv = WrapForRsa(pPubKey, key, pbData, pulDataLen);
    // A size query makes no key.
    if (rv == SAR_OK && pbData != nullptr) {
      *phSessionKey = NewSessionKey(a.handle, ulAlgId, std::move(key));
    }
    return rv;
  });
}

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  SKF_ENTER(("hKey", hKey)("ivLen", EncryptParam.IVLen)("padding", EncryptParam.PaddingType));
  return Guard([&] { return Init(hKey, EncryptParam, CipherRun::Op::Encrypt); });
}

ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                         ULONG* pulEncryptedLen) {
  SKF_ENTER(("hKey", hKey)("len", ulDataLen));
  return Guard([&] {
    return WholeStep(hKey, CipherRun::Op::Encrypt, pbData, ulDataLen, pbEncryptedData,
                     pulEncryptedLen);
  });
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen) {
  SKF_ENTER(("hKey", hKey)("len", ulDataLen));
  return Guard([&] {
    return UpdateStep(hKey, CipherRun::Op::Encrypt, pbData, ulDataLen, pbEncryptedData,
                      pulEncryptedLen);
  });
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  SKF_ENTER(("hKey", hKey));
  return Guard([&] {
    return FinalStep(hKey, CipherRun::Op::Encrypt, pbEncryptedData, pulEncryptedDataLen);
  });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  SKF_ENTER(("hKey", hKey)("ivLen", DecryptParam.IVLen)("padding", DecryptParam.PaddingType));
  return Guard([&] { return Init(hKey, DecryptParam, CipherRun::Op::Decrypt); });
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                         ULONG* pulDataLen) {
  SKF_ENTER(("hKey", hKey)("len", ulEncryptedLen));
  return Guard([&] {
    return WholeStep(hKey, CipherRun::Op::Decrypt, pbEncryptedData, ulEncryptedLen, pbData,
                     pulDataLen);
  });
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                               BYTE* pbData, ULONG* pulDataLen) {
  SKF_ENTER(("hKey", hKey)("len", ulEncryptedLen));
  return Guard([&] {
    return UpdateStep(hKey, CipherRun::Op::Decrypt, pbEncryptedData, ulEncryptedLen, pbData,
                      pulDataLen);
  });
}

ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  SKF_ENTER(("hKey", hKey));
  return Guard([&] {
    return FinalStep(hKey, CipherRun::Op::Decrypt, pbDecryptedData, pulDecryptedDataLen);
  });
}

ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
  SKF_ENTER(("handle", hHandle));
  return Guard([&]() -> ULONG {
    for (HandleType t :
         {HandleType::Key, HandleType::Agreement, HandleType::Hash, HandleType::Mac}) {
      if (CloseHandleOf(hHandle, t)) return SAR_OK;
    }
    return SAR_INVALIDHANDLEERR;
  });
}

}  // extern "C"
