#pragma once
// SessionKey: a symmetric key that lives inside a USB key, used through its SKF handle. Every
// operation runs on the driver of the device the key was made under. The encryption state
// between an init and its final step lives in the key, so one handle serves one operation
// at a time.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string_view>
#include <variant>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/skf/skf_records.h"
#include "mwservice/middleware/soft_crypto.h"

namespace mw::middleware {

// Public-key kinds of the key exports: 1 SM2, 2 RSA.
enum KeyKind : int { KeyKindSm2 = 1, KeyKindRsa = 2 };

// A recipient's public key: the SKF record, the SM2 point or the RSA key of a certificate.
using RecipientKey = std::variant<skf::EccPublicKey, crypto::Sm2Point, crypto::RsaPublicKey>;

// The SKF SM2 record of a recipient for kind 1; 0xE00B1001 for an RSA key.
Result<skf::EccPublicKey> EccRecipient(const RecipientKey& key);
// The SKF RSA record of a recipient for kind 2; 0xE00B1001 for an SM2 key.
Result<RSAPUBLICKEYBLOB> RsaRecipient(const RecipientKey& key);

// The key's block-cipher record: the IV at the start of the 32-byte field. A longer IV is
// refused with 0xE00B1001 instead of being cut.
Result<BLOCKCIPHERPARAM> GetBLOCKCIPHERPARAM(const CipherParam& param);

class SessionKey {
 public:
  SessionKey(skf::HKey hKey, DevicePtr device) : hKey_(hKey), device_(std::move(device)) {}

  skf::HKey HKey() const { return hKey_; }
  const DevicePtr& GetDevice() const { return device_; }

  Result<Bytes> Encrypt(const CipherParam& param, ByteView data);
  Result<Bytes> Decrypt(const CipherParam& param, ByteView data);

  Status EncryptInit(const CipherParam& param);
  Result<Bytes> EncryptUpdate(ByteView data);
  Result<Bytes> EncryptFinal();
  Status DecryptInit(const CipherParam& param);
  Result<Bytes> DecryptUpdate(ByteView data);
  Result<Bytes> DecryptFinal();

  // Chunks of 4096 bytes, each filled until it is full or the input ends; progress after
  // each. A failed read is an error. What was written before a failure stays written.
  Status EncryptStream(const CipherParam& param, std::istream& reader, std::ostream& writer,
                       const ProgressReport& progress);
  Status DecryptStream(const CipherParam& param, std::istream& reader, std::ostream& writer,
                       const ProgressReport& progress);

  Status Close();

  // The key wrapped for a recipient: kind 1 gives the SM2 cipher in `format` ("asn1", "skf"
  // or "gm"), kind 2 the RSA-wrapped bytes (format unused).
  Result<Bytes> Export(int kind, const RecipientKey& key, std::string_view format);

 private:
  Result<Bytes> oneShot(bool encrypt, const CipherParam& param, ByteView data);
  Status stream(bool encrypt, const CipherParam& param, std::istream& reader, std::ostream& writer,
                const ProgressReport& progress);
  skf::SKFDriver& driver() const { return *device_->Driver(); }

  skf::HKey hKey_;
  DevicePtr device_;
};

using SessionKeyPtr = std::shared_ptr<SessionKey>;

}  // namespace mw::middleware
