#pragma once
// A soft device's key store: "sign.pfx" (PKCS#12, password the user PIN) beside the DER
// certificates "sign.cer" and "enc.cer" in the device's certificate folder. The key bags say
// which key is which by their key-usage attribute: 0x80 signs, 0x10 exchanges keys.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "p11-module/keystore/blobs.h"

namespace p11::keystore {

inline constexpr const char* kEncCertFile = "enc.cer";
inline constexpr uint8_t kSignUsage = 0x80, kExchangeUsage = 0x10;
inline constexpr int kKeyIterations = 2048;

struct KeyPair {
  Point pub;
  Bytes32 d{};
};

struct StoreContents {
  std::optional<KeyPair> sign, enc;
  std::optional<Bytes> signCert, encCert;  // from the store, when it has them
};

// Walks the store in certDir under the password: each shrouded key sorted by its key usage,
// taken only when it is an SM2 key and, where the certificate file of its kind exists, that
// file's key; certificate bags sorted by their key-usage extension and matched the same way.
// None when the store is missing or does not open.
std::optional<StoreContents> OpenKeyStore(const std::string& certDir, std::string_view password);

// Adds a certificate and its key to the store in certDir (making the folder and a new store
// when missing) and writes the certificate as "sign.cer" or "enc.cer". The key must pair with
// the certificate's point. CKR_DATA_INVALID for a key or certificate that does not fit,
// CKR_FUNCTION_FAILED when an existing store does not open, CKR_DEVICE_ERROR when the files
// cannot be written.
CK_RV ImportCertificate(const std::string& certDir, std::string_view password, bool sign,
                        std::span<const uint8_t> certDer, const KeyPair& key);

// Whether the scalar gives the point on the SM2 curve.
bool IsPair(const KeyPair& key);

// A new SM2 key pair; none when the library fails.
std::optional<KeyPair> GenerateKeyPair();

// The encryption key pair an enveloped blob carries, opened with the signing key: its SM2
// cipher gives the SM4 key of the encrypted private key. None when it does not open.
std::optional<KeyPair> OpenEnvelopedKey(const EnvelopedKey& blob, const KeyPair& signKey);

}  // namespace p11::keystore
