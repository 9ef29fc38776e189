#pragma once
// What is stored on a key, read and changed through the key tree: files, applications,
// containers, certificates, key pairs, public keys, session keys, SM2 key agreement, the
// e-seal calls and the device's operations with keys from outside. Each is a short fixed
// sequence of driver calls; the ones that change the key fire a data-change event after the
// change (never while a tree lock is held). Driver errors are returned unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/middleware/skf/skf_records.h"

namespace mw::middleware {

// --- App -----------------------------------------------------------------------------------

// Replaces a file of the same name; private files can be read and written by the user only.
Status WriteFile(App& app, const std::string& fileName, ByteView data, bool isPrivate);
Result<Bytes> ReadFile(App& app, const std::string& fileName);
Status DeleteFile(App& app, const std::string& fileName);
Result<bool> ExistFile(App& app, const std::string& fileName);
// The new container is in the tree at once, with no certificates.
Result<ContainerPtr> CreateContainer(App& app, const std::string& containerName);
// Deletes the application from its key and from its device's list.
Status Delete(App& app);

// The e-seal cipher calls with a key stored under keyIndex (the library gets its low 32 bits).
struct EpsParam {
  int64_t KeyIndex = 0;
  uint32_t AlgId = 0;
  std::optional<Bytes> Iv;
  uint32_t DivCount = 0;
  std::optional<Bytes> DivComponent;
};
Result<Bytes> EpsEncrypt(App& app, const EpsParam& p, ByteView data);
Result<Bytes> EpsDecrypt(App& app, const EpsParam& p, ByteView data);
Result<Bytes> EpsMac(App& app, const EpsParam& p, ByteView data);

// --- Device --------------------------------------------------------------------------------

struct CreateAppParam {
  std::string AppName;
  std::string AdminPin;
  uint32_t AdminRetryCount = 0;
  std::string UserPin;
  uint32_t UserRetryCount = 0;
  uint32_t CreateFileRights = 0;
};
Result<AppPtr> CreateApp(Device& device, const CreateAppParam& p);
Result<SessionKeyPtr> SetSymmKey(Device& device, uint32_t algId, ByteView key);

// Outside SM2 keys, algorithm 1 only ("不支持算法" for any other). Ciphers are read in any
// of the three forms; ExtEncrypt answers "asn1". Signatures are DER SEQUENCEs of r and s
// over the SM2 pre-hash of the data with the default id.
inline constexpr int kExtAlgSm2 = 1;
Result<Bytes> ExtEncrypt(Device& device, int alg, const skf::EccPublicKey& pub, ByteView data);
Result<Bytes> ExtDecrypt(Device& device, int alg, const skf::EccPrivateKey& pri, ByteView cipher);
Result<Bytes> ExtSign(Device& device, int alg, const skf::EccPrivateKey& pri,
                      const skf::EccPublicKey& pub, ByteView data);
Status ExtVerify(Device& device, int alg, const skf::EccPublicKey& pub, ByteView data,
                 ByteView signature);

// --- Container -----------------------------------------------------------------------------

// Both imports re-read the container's certificates and fire their event whatever the
// outcome, so the tree shows what the key holds.
Status ImportCert(Container& c, bool sign, ByteView der);
Status ImportEncryptCert_CFCA(Container& c, const std::string& encCert,
                              const std::string& encPriKey);

using KeyPairPublicKey = std::variant<skf::EccPublicKey, skf::RsaPublicKey>;
// Kind 1 SM2 (bit length unused; 64-byte coordinate fields), 2 RSA; else 0xE00B102B.
Result<KeyPairPublicKey> GenKeyPair(Container& c, int kind, uint32_t bits);
Result<skf::RsaPublicKey> GenKeyPairRsa_SHECA(Container& c, uint32_t selector, uint32_t bits);
Status ImportKeyPairSm2(Container& c, const skf::EnvelopedKey& key);
Status ImportKeyPairRsa(Container& c, uint32_t symAlgId, ByteView wrappedKey,
                        ByteView encryptedPriKey);
// Deletes the container from its key and from its application's list.
Status Delete(Container& c);

// 32-byte coordinates.
Result<skf::EccPublicKey> ExportPubKeySm2(Container& c, bool sign);
Result<skf::RsaPublicKey> ExportPubKeyRsa(Container& c, bool sign);

// Wrap kind 1: the wrapped key is an SM2 cipher in any form; any other kind: passed as it is.
Result<SessionKeyPtr> ImportSessionKey(Container& c, uint32_t algId, int wrapKind,
                                       ByteView wrapped);
// On the device handle.
Result<SessionKeyPtr> SetSymmKey(Container& c, uint32_t algId, ByteView key);

struct ExportedKey {
  Bytes Wrapped;
  SessionKeyPtr Key;
};
// A new session key wrapped for a recipient (kind 1 SM2 in `format`, 2 RSA).
Result<ExportedKey> ExportSessionKey(Container& c, uint32_t algId, int kind,
                                     const RecipientKey& key, std::string_view format);
Result<SessionKeyPtr> GenerateKey(Container& c, uint32_t algId);

// SM2 key agreement. Symmetric ids 0x101, 0x102, 0x201, 0x202, 0x401, 0x402 only
// ("不支持的对称算法" before any call). Temporary keys have 32-byte coordinates.
struct AgreementStart {
  skf::HHandle Handle = 0;
  skf::EccPublicKey TempPubKey;
};
Result<AgreementStart> AgreementBegin(Container& c, uint32_t algId, ByteView sponsorId);
struct AgreementReply {
  SessionKeyPtr Key;
  skf::EccPublicKey TempPubKey;
};
Result<AgreementReply> AgreementResponse(Container& c, uint32_t algId,
                                         const skf::EccPublicKey& sponsorPubKey,
                                         const skf::EccPublicKey& sponsorTempPubKey,
                                         ByteView sponsorId, ByteView responderId);
Result<SessionKeyPtr> AgreementEnd(Container& c, skf::HHandle agreement,
                                   const skf::EccPublicKey& responderPubKey,
                                   const skf::EccPublicKey& responderTempPubKey,
                                   ByteView responderId);

Status EpsImportSymmKey(Container& c, int64_t keyIndex, ByteView wrappedKey);
// The vendor RSA decryption; the PKCS#1 v1.5 encryption padding of its block is removed.
Result<Bytes> DecryptRsa_SHECA(Container& c, ByteView cipher, uint8_t flag);
// RSA PKCS#1 v1.5 encryption in software.
Result<Bytes> EncryptPubKeyRsa(ByteView data, const skf::RsaPublicKey& key);

}  // namespace mw::middleware
