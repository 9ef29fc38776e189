#include "p11-module/mech/operations.h"

#include <openssl/evp.h>

#include <cstring>

#include "p11-module/keystore/blobs.h"
#include "p11-module/mech/mechanisms.h"

namespace p11::mech {
namespace {

using objects::Bytes;
using objects::ObjectRecord;

bool IsDigestMechanism(CK_MECHANISM_TYPE m) {
  return m == CKM_MD2 || m == CKM_MD5 || m == CKM_SHA_1 || m == CKM_SHA256 || m == CKM_SHA384 ||
         m == CKM_SHA512;
}

// The token public key that carries the id.
const ObjectRecord* PublicTwin(const objects::ObjectList& list, const Bytes& id) {
  for (auto& o : list.all())
    if (o->Class() == CKO_PUBLIC_KEY && o->IsTrue(CKA_TOKEN)) {
      const Bytes* v = o->Get(CKA_ID);
      if (v && *v == id) return o.get();
    }
  return nullptr;
}

// Copies bytes out as the standard has it: a null buffer gets the length, a short one
// CKR_BUFFER_TOO_SMALL with the length.
CK_RV Output(std::span<const uint8_t> value, CK_BYTE* out, CK_ULONG* outLen) {
  if (!outLen) return CKR_ARGUMENTS_BAD;
  if (!out) {
    *outLen = value.size();
    return CKR_OK;
  }
  if (*outLen < value.size()) {
    *outLen = value.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, value.data(), value.size());
  *outLen = value.size();
  return CKR_OK;
}

// The SM2 key of a key object: its private value with its public twin's point, or (for a
// verification) the point alone. `found` tells a missing twin from a key that does not build.
CK_RV BuildSm2Key(const objects::ObjectList& list, const ObjectRecord& key, bool publicOnly,
                  gm::Sm2Key* out, std::optional<keystore::Point>* point = nullptr) {
  const Bytes* id = key.Get(CKA_ID);
  const Bytes* value = key.Get(CKA_VALUE);
  if (!id || !value) return CKR_KEY_HANDLE_INVALID;
  const ObjectRecord* pub =
      key.Class() == CKO_PUBLIC_KEY && publicOnly ? &key : PublicTwin(list, *id);
  if (!pub) return CKR_DATA_INVALID;
  const Bytes* pubValue = pub->Get(CKA_VALUE);
  auto p = pubValue ? keystore::ReadPublicBlob(*pubValue) : std::nullopt;
  if (!p) return CKR_FUNCTION_FAILED;
  if (publicOnly) {
    *out = gm::Sm2KeyFromParts(p->x, p->y);
  } else {
    std::optional<keystore::Bytes32> d = keystore::ReadPrivateBlob(*value);
    if (!d && value->size() == 32) {
      d.emplace();
      std::copy(value->begin(), value->end(), d->begin());
    }
    if (!d) return CKR_FUNCTION_FAILED;
    *out = gm::Sm2KeyFromParts(p->x, p->y, *d);
  }
  if (!*out) return CKR_FUNCTION_FAILED;
  if (point) *point = p;
  return CKR_OK;
}

// A private key of the key store: its value is there only while a user is logged in.
bool WaitsForLogin(Context c, const ObjectRecord& key) {
  const Bytes* value = key.Get(CKA_VALUE);
  return !c.userLoggedIn && key.storeKey && key.Class() == CKO_PRIVATE_KEY &&
         (!value || value->empty());
}

// The DER prefixes of the PKCS#1 v1.5 DigestInfo.
constexpr uint8_t kMd5Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// The digest of a running signature; the hash state is spent.
std::optional<Bytes> FinishDigest(SignOperation& op) {
  if (op.sm3) {
    auto d = op.sm3->Final();
    op.sm3.reset();
    if (!d) return std::nullopt;
    return Bytes(d->begin(), d->end());
  }
  if (!op.hash) return std::nullopt;
  Bytes d(op.hash->Length());
  const bool ok = op.hash->Final(d.data());
  op.hash.reset();
  if (!ok) return std::nullopt;
  return d;
}

// The RSA signature through the session's container. The module binds no container to a
// session, so the back end knows none and answers that the argument is bad.
CK_RV RsaSign(Context c, SignOperation& op, const Bytes& digest, CK_BYTE* out, CK_ULONG* outLen) {
  Bytes info;
  if (op.hashKind == CKM_MD5)
    info.assign(std::begin(kMd5Info), std::end(kMd5Info));
  else
    info.assign(std::begin(kSha1Info), std::end(kSha1Info));
  info.insert(info.end(), digest.begin(), digest.end());
  ULONG len = outLen ? static_cast<ULONG>(*outLen) : 0;
  const CK_RV rv = c.skf.RsaSign(0, info.data(), static_cast<ULONG>(info.size()), out, &len);
  if (outLen) *outLen = len;
  return rv;
}

CK_RV StartSkfCipher(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool encrypt) {
  const ObjectRecord* obj = c.objects.Find(key);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  const uint32_t alg = MapCipherMechanism(mechanism->mechanism);
  if (alg == 0) return CKR_MECHANISM_INVALID;
  BLOCKCIPHERPARAM param{};
  if (mechanism->ulParameterLen > sizeof param.IV) return CKR_MECHANISM_PARAM_INVALID;
  const Bytes* ref = obj->Get(kSkfKeyAttribute);
  auto keyRef = ref ? objects::UlongOf(*ref) : std::nullopt;
  if (!keyRef) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (mechanism->ulParameterLen > 0) {
    if (!mechanism->pParameter) return CKR_ARGUMENTS_BAD;
    std::memcpy(param.IV, mechanism->pParameter, mechanism->ulParameterLen);
  }
  param.IVLen = static_cast<ULONG>(mechanism->ulParameterLen);
  param.PaddingType = (alg & kPaddingFlag) ? 1 : 0;
  const CK_RV rv = encrypt ? c.skf.EncryptInit(*keyRef, param) : c.skf.DecryptInit(*keyRef, param);
  if (rv == CKR_OK) c.ops.skfKey = *keyRef;
  return rv;
}

// The caller's length in the SKF word and back.
template <class F>
CK_RV WithLength(CK_ULONG* outLen, F&& f) {
  if (!outLen) return CKR_ARGUMENTS_BAD;
  ULONG len = static_cast<ULONG>(*outLen);
  const CK_RV rv = f(&len);
  *outLen = len;
  return rv;
}

}  // namespace

CK_RV DigestInit(Context c, const CK_MECHANISM* mechanism) {
  if (c.ops.digest) return CKR_OPERATION_ACTIVE;
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  if (!IsDigestMechanism(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
  c.ops.digest = HashObject::Make(mechanism->mechanism);
  return c.ops.digest ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV DigestUpdate(Context c, const CK_BYTE* data, CK_ULONG len) {
  if (!c.ops.digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (!data && len > 0) return CKR_ARGUMENTS_BAD;
  return c.ops.digest->Update({data, len}) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV DigestFinal(Context c, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (!outLen) return CKR_ARGUMENTS_BAD;
  const size_t need = c.ops.digest->Length();
  if (!out || *outLen < need) {
    const bool asked = !out;
    *outLen = need;
    return asked ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  const bool ok = c.ops.digest->Final(out);
  c.ops.digest.reset();
  *outLen = need;
  return ok ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV Digest(Context c, const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (!outLen) return CKR_ARGUMENTS_BAD;
  // The length is asked or the buffer is short: nothing is hashed, so the call can be repeated.
  const size_t need = c.ops.digest->Length();
  if (!out || *outLen < need) return DigestFinal(c, out, outLen);
  if (CK_RV rv = DigestUpdate(c, data, len); rv != CKR_OK) return rv;
  return DigestFinal(c, out, outLen);
}

CK_RV SignInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool verify) {
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  auto op = std::make_unique<SignOperation>();
  op->verify = verify;
  switch (mechanism->mechanism) {
    case CKM_MD5_RSA_PKCS:
      op->rsa = true;
      op->hashKind = CKM_MD5;
      break;
    case CKM_SHA1_RSA_PKCS:
      op->rsa = true;
      op->hashKind = CKM_SHA_1;
      break;
    case kSm2Sm3Sign:
      op->hashKind = 0;
      break;
    case kSm2Sha1Sign:
      op->hashKind = CKM_SHA_1;
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (c.ops.sign) return CKR_OPERATION_ACTIVE;
  const ObjectRecord* obj = c.objects.Find(key);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  if (!obj->Get(CKA_ID) || !obj->Get(CKA_VALUE)) return CKR_KEY_HANDLE_INVALID;
  if (op->hashKind != 0) {
    op->hash = HashObject::Make(op->hashKind);
    if (!op->hash) return CKR_FUNCTION_FAILED;
  }
  if (!op->rsa) {
    if (!verify && WaitsForLogin(c, *obj)) return CKR_USER_NOT_LOGGED_IN;
    std::optional<keystore::Point> point;
    if (CK_RV rv = BuildSm2Key(c.objects, *obj, verify, &op->key, &point); rv != CKR_OK) return rv;
    if (op->hashKind == 0) {
      op->sm3 = std::make_unique<gm::Sm3Context>();
      const gm::Bytes32 z = gm::ComputeZ(point->x, point->y);
      if (!op->sm3->Update(z)) return CKR_FUNCTION_FAILED;
    }
  }
  c.ops.sign = std::move(op);
  return CKR_OK;
}

CK_RV SignUpdate(Context c, const CK_BYTE* data, CK_ULONG len, bool verify) {
  SignOperation* op = c.ops.sign.get();
  if (!op || op->verify != verify || op->signature) return CKR_OPERATION_NOT_INITIALIZED;
  if (!data && len > 0) return CKR_ARGUMENTS_BAD;
  bool ok = false;
  if (op->sm3)
    ok = op->sm3->Update({data, len});
  else if (op->hash)
    ok = op->hash->Update({data, len});
  else
    return CKR_OPERATION_NOT_INITIALIZED;
  return ok ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV SignFinal(Context c, CK_BYTE* out, CK_ULONG* outLen) {
  SignOperation* op = c.ops.sign.get();
  if (!op || op->verify) return CKR_OPERATION_NOT_INITIALIZED;
  if (!outLen) return CKR_ARGUMENTS_BAD;
  if (op->rsa) {
    std::unique_ptr<SignOperation> owned = std::move(c.ops.sign);
    auto digest = FinishDigest(*owned);
    if (!digest) return CKR_FUNCTION_FAILED;
    return RsaSign(c, *owned, *digest, out, outLen);
  }
  if (!op->signature) {
    // A length query before the signature exists: the longest one, and nothing is finished.
    if (!out) {
      *outLen = kMaxSm2Signature;
      return CKR_OK;
    }
    auto digest = FinishDigest(*op);
    auto sig = digest ? gm::Sm2SignDigest(op->key.get(), *digest) : std::nullopt;
    if (!sig) {
      c.ops.sign.reset();
      return CKR_FUNCTION_FAILED;
    }
    op->signature = std::move(*sig);
  }
  const CK_RV rv = Output(*op->signature, out, outLen);
  if (rv == CKR_OK && out) c.ops.sign.reset();
  return rv;
}

CK_RV Sign(Context c, const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
  SignOperation* op = c.ops.sign.get();
  if (!op || op->verify) return CKR_OPERATION_NOT_INITIALIZED;
  if (!outLen) return CKR_ARGUMENTS_BAD;
  // A length query hashes nothing; a signature already made answers the repeated call.
  if (!op->rsa && (!out || op->signature)) return SignFinal(c, out, outLen);
  if (CK_RV rv = SignUpdate(c, data, len, false); rv != CKR_OK) {
    c.ops.sign.reset();
    return rv;
  }
  return SignFinal(c, out, outLen);
}

CK_RV VerifyFinal(Context c, const CK_BYTE* sig, CK_ULONG sigLen) {
  std::unique_ptr<SignOperation> op = std::move(c.ops.sign);
  if (!op || !op->verify) {
    c.ops.sign = std::move(op);
    return CKR_OPERATION_NOT_INITIALIZED;
  }
  if (!sig && sigLen > 0) return CKR_ARGUMENTS_BAD;
  auto digest = FinishDigest(*op);
  if (!digest) return CKR_FUNCTION_FAILED;
  if (op->rsa) return RsaSign(c, *op, *digest, nullptr, nullptr);
  return gm::Sm2VerifyDigest(op->key.get(), *digest, {sig, sigLen}) ? CKR_OK
                                                                    : CKR_SIGNATURE_INVALID;
}

CK_RV Verify(Context c, const CK_BYTE* data, CK_ULONG len, const CK_BYTE* sig, CK_ULONG sigLen) {
  if (CK_RV rv = SignUpdate(c, data, len, true); rv != CKR_OK) {
    if (rv != CKR_OPERATION_NOT_INITIALIZED) c.ops.sign.reset();
    return rv;
  }
  return VerifyFinal(c, sig, sigLen);
}

CK_RV EncryptInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  c.ops.skfKey.reset();
  c.ops.decryptKey.reset();
  return StartSkfCipher(c, mechanism, key, true);
}

CK_RV Encrypt(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.skfKey) return CKR_OPERATION_NOT_INITIALIZED;
  return WithLength(outLen, [&](ULONG* len) {
    return c.skf.Encrypt(*c.ops.skfKey, in, static_cast<ULONG>(inLen), out, len);
  });
}

CK_RV EncryptUpdate(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.skfKey) return CKR_OPERATION_NOT_INITIALIZED;
  return WithLength(outLen, [&](ULONG* len) {
    return c.skf.EncryptUpdate(*c.ops.skfKey, in, static_cast<ULONG>(inLen), out, len);
  });
}

CK_RV EncryptFinal(Context c, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.skfKey) return CKR_OPERATION_NOT_INITIALIZED;
  return WithLength(outLen,
                    [&](ULONG* len) { return c.skf.EncryptFinal(*c.ops.skfKey, out, len); });
}

CK_RV DecryptInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  c.ops.skfKey.reset();
  c.ops.decryptKey.reset();
  const ObjectRecord* obj = c.objects.Find(key);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  if (mechanism->mechanism != kSm2Decrypt && mechanism->mechanism != CKM_RSA_PKCS)
    return StartSkfCipher(c, mechanism, key, false);
  if (WaitsForLogin(c, *obj)) return CKR_USER_NOT_LOGGED_IN;
  gm::Sm2Key k;
  if (CK_RV rv = BuildSm2Key(c.objects, *obj, false, &k); rv != CKR_OK) return rv;
  c.ops.decryptKey = std::move(k);
  return CKR_OK;
}

CK_RV Decrypt(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
  if (!c.ops.decryptKey) {
    if (!c.ops.skfKey) return CKR_OPERATION_NOT_INITIALIZED;
    return WithLength(outLen, [&](ULONG* len) {
      return c.skf.Decrypt(*c.ops.skfKey, in, static_cast<ULONG>(inLen), out, len);
    });
  }
  if (!outLen || (!in && inLen > 0)) return CKR_ARGUMENTS_BAD;
  const std::span<const uint8_t> cipher(in, inLen);
  auto end = [&](CK_RV rv) {
    c.ops.decryptKey.reset();
    return rv;
  };
  auto plainLen = gm::Sm2PlainLength(cipher);
  if (!plainLen) return end(CKR_FUNCTION_FAILED);
  if (!out || *outLen < *plainLen) {
    const bool asked = !out;
    *outLen = *plainLen;
    return asked ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  auto plain = gm::Sm2DecryptDer(c.ops.decryptKey.get(), cipher);
  if (!plain) return end(CKR_FUNCTION_FAILED);
  std::memcpy(out, plain->data(), plain->size());
  *outLen = plain->size();
  return end(CKR_OK);
}

}  // namespace p11::mech
