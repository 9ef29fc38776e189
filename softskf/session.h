// Session keys and SM2 agreements: objects that live in this process only, under the device
// handle they were made beneath, and end with SKF_CloseHandle, the device's disconnection
// or its removal.
#pragma once

#include <openssl/evp.h>

#include <mutex>

#include "softskf/runtime.h"

namespace softskf {

// One symmetric operation between its init and its final step.
struct CipherRun {
  enum class Op { None, Encrypt, Decrypt };
  Op op = Op::None;
  ULONG padding = 0;
  Bytes chain;    // CBC: the IV, then the last cipher block; empty in ECB
  Bytes pending;  // input not yet turned into output
};

struct SessionKeyState {
  std::mutex mu;
  ULONG algId = 0;
  Bytes key;
  CipherRun run;
  ~SessionKeyState();
};

struct AgreementState {
  ULONG algId = 0;
  Bytes sponsorId;
  Bytes r, rx, ry;  // the ephemeral key pair
  ~AgreementState();
};

struct HashState {
  std::mutex mu;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{nullptr, EVP_MD_CTX_free};
  bool done = false;  // the final step was taken
};

struct MacState {
  std::mutex mu;
  std::shared_ptr<SessionKeyState> key;
  ULONG padding = 0;
  Bytes chain;
  Bytes pending;
  bool done = false;
};

// SM4, and SM1 and SSF33 with SM4 standing in for them: ECB and CBC.
bool SessionAlgSupported(ULONG algId);

// The two-step unblock of the vendor build, over SKF_UnblockPIN. Without an administrator PIN
// the key writes a fresh challenge (text with its closing zero) into the new-PIN buffer and
// its length into the retry word; a code given in place of the administrator PIN, with no new
// PIN, unblocks the user PIN when it answers the handle's last challenge (UnblockCode). A
// challenge serves one attempt.
ULONG UnblockChallenge(HAPPLICATION h, LPSTR out, ULONG* len);
ULONG UnblockByCode(HAPPLICATION h, const char* code);
inline constexpr size_t kSessionKeyLen = 16;

// A new session-key handle beside the device or container record `under`.
HANDLE NewSessionKey(const Handle& under, ULONG algId, Bytes key);
// The state of a session-key handle whose device is still there.
ULONG FindSessionKey(HANDLE h, std::shared_ptr<SessionKeyState>& out);

// The key wrapped for an outside SM2 public key (the blob must have room for 164 + 16
// bytes) or RSA public key (PKCS#1 v1.5; a null buffer asks for the size).
ULONG WrapForEcc(const ECCPUBLICKEYBLOB* pub, const Bytes& key, ECCCIPHERBLOB* out);
ULONG WrapForRsa(const RSAPUBLICKEYBLOB* pub, const Bytes& key, BYTE* out, ULONG* outLen);

// A session key wrapped for the container's encryption key pair (an SKF SM2 cipher blob,
// or RSA PKCS#1 v1.5), opened.
ULONG UnwrapSessionKey(Access& a, const BYTE* data, ULONG len, Bytes& key);

// The 32-byte coordinates of a 256-bit public-key record.
bool BlobXY(const ECCPUBLICKEYBLOB* blob, Bytes& x, Bytes& y);

}  // namespace softskf
