#pragma once
// The cryptographic operations of a session: one digest, one signature or verification, and
// one encryption or decryption at a time. Digests and signatures are streamed: each update's
// data is hashed at once. Output buffers follow the standard: a null buffer asks for the
// length, a short one answers CKR_BUFFER_TOO_SMALL, and the operation goes on in both cases.

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>

#include "p11-module/gm/sm.h"
#include "p11-module/mech/hash_object.h"
#include "p11-module/objects/object_record.h"
#include "p11-module/skf/back_end.h"

namespace p11::mech {

// The longest SM2 signature (DER r,s).
inline constexpr CK_ULONG kMaxSm2Signature = 72;
// The attribute that names a secret key's SKF key record.
inline constexpr CK_ATTRIBUTE_TYPE kSkfKeyAttribute = 0x12;

struct SignOperation {
  bool verify = false;
  bool rsa = false;                     // RSA through an SKF container, else SM2
  std::unique_ptr<HashObject> hash;     // RSA modes and SM2 over SHA-1
  std::unique_ptr<gm::Sm3Context> sm3;  // SM2 over SM3 with Z
  CK_MECHANISM_TYPE hashKind = 0;
  gm::Sm2Key key;
  std::optional<gm::Bytes> signature;  // made, waiting for a buffer that takes it
};

struct SessionOperations {
  std::unique_ptr<HashObject> digest;
  std::unique_ptr<SignOperation> sign;
  // Encryption and decryption.
  gm::Sm2Key decryptKey;
  std::optional<uintptr_t> skfKey;
};

// What the operations work on: the session's slot objects and the SKF back end.
struct Context {
  const objects::ObjectList& objects;
  skf::BackEnd& skf;
  SessionOperations& ops;
  bool userLoggedIn = false;  // the session's state
};

CK_RV DigestInit(Context c, const CK_MECHANISM* mechanism);
CK_RV DigestUpdate(Context c, const CK_BYTE* data, CK_ULONG len);
CK_RV DigestFinal(Context c, CK_BYTE* out, CK_ULONG* outLen);
CK_RV Digest(Context c, const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);

CK_RV SignInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool verify);
CK_RV SignUpdate(Context c, const CK_BYTE* data, CK_ULONG len, bool verify);
CK_RV SignFinal(Context c, CK_BYTE* out, CK_ULONG* outLen);
CK_RV Sign(Context c, const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
CK_RV VerifyFinal(Context c, const CK_BYTE* sig, CK_ULONG sigLen);
CK_RV Verify(Context c, const CK_BYTE* data, CK_ULONG len, const CK_BYTE* sig, CK_ULONG sigLen);

CK_RV EncryptInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV Encrypt(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV EncryptUpdate(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV EncryptFinal(Context c, CK_BYTE* out, CK_ULONG* outLen);
CK_RV DecryptInit(Context c, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV Decrypt(Context c, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);

}  // namespace p11::mech
