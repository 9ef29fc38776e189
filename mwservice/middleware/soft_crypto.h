#pragma once
// Software digests, HMAC and block ciphers by the service's algorithm numbers, with the
// padding rules and chunking that the web methods and the key's session keys share.
//
// Streams read from an std::istream and write to an std::ostream. Each chunk is filled until
// it is full or the input ends, so that short reads from a pipe do not move chunk borders; a
// failed read (badbit) is an error, never the end of the input. The progress report gets the
// total of input bytes consumed after each chunk (the digests: after each step of
// ReadInSteps); its error ends the operation.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>

#include "mwservice/common/error.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/certificate.h"

namespace mw::middleware {

// 0 no padding, 1 PKCS#5; the same numbers go to a key in BLOCKCIPHERPARAM.
enum PaddingType : uint32_t { kNoPadding = 0, kPkcs5Padding = 1 };

// The parameters of one symmetric operation.
struct CipherParam {
  Bytes Iv;  // may be empty; used in CBC mode only
  uint32_t PaddingType = kNoPadding;
  uint32_t FeedBitLen = 0;  // for the key; the software ciphers do not use it
};

class Padding {
 public:
  virtual ~Padding() = default;
  virtual Bytes Pad(ByteView data, size_t block) const = 0;
  // The data of the last blocks without their padding; block is the cipher's block size.
  virtual Result<Bytes> UnPad(ByteView data, size_t block) const = 0;
  virtual bool Pads() const = 0;
};

// NoPadding for 0, PKCS5Padding for 1, else 0xE00B1001.
Result<std::unique_ptr<Padding>> NewPadding(uint32_t paddingType);

// Digest numbers: 1 SM3, 2 SHA-1, 3 SHA-256, 4 MD5; any other is 0xE00B102B.
Result<crypto::Hash> HashOf(int alg);

Result<Bytes> Digest(int alg, ByteView data);

// A running digest: GetDigest answers for everything added so far and leaves the state
// unchanged, so further updates continue the same digest.
class Digester {
 public:
  explicit Digester(crypto::Hash h) : d_(h) {}
  void Update(ByteView data) { d_.Update(data); }
  Bytes GetDigest() const { return d_.Digest(); }

 private:
  crypto::Digester d_;
};

Result<Digester> CreateDigester(int alg);
Result<Bytes> DigestStream(int alg, std::istream& reader, const ProgressReport& progress);
Result<Bytes> HMac(int alg, ByteView key, ByteView data);
Result<Bytes> HMacStream(int alg, ByteView key, std::istream& reader,
                         const ProgressReport& progress);

// Symmetric ids: SM4 0x401/0x402, AES 0x10000101/0x10000102, DES 0x10000201/0x10000202,
// triple DES 0x10000301/0x10000302 (ECB/CBC); any other is 0xE00B102B.
inline constexpr uint32_t kAlgSm4Ecb = 0x00000401;
inline constexpr uint32_t kAlgSm4Cbc = 0x00000402;
inline constexpr uint32_t kAlgAesEcb = 0x10000101;
inline constexpr uint32_t kAlgAesCbc = 0x10000102;
inline constexpr uint32_t kAlgDesEcb = 0x10000201;
inline constexpr uint32_t kAlgDesCbc = 0x10000202;
inline constexpr uint32_t kAlgTdesEcb = 0x10000301;
inline constexpr uint32_t kAlgTdesCbc = 0x10000302;

// The key's length checked as the software ciphers check it, for the algorithms they know;
// any other algorithm passes (a key device may know it).
Status CheckSymKeyLength(uint32_t algId, ByteView key);

Result<Bytes> SymEncypt(uint32_t algId, ByteView key, const CipherParam& param, ByteView data);
Result<Bytes> SymDecypt(uint32_t algId, ByteView key, const CipherParam& param, ByteView data);
// The checks SymEncryptStream and SymDecryptStream make before any data moves (algorithm, key,
// IV for CBC, padding type), with their errors, for a caller that must know before it opens
// what the stream writes to.
Status CheckSymStreamParam(uint32_t algId, ByteView key, const CipherParam& param);
// A stream that fails part-way leaves what was already written in the writer.
Status SymEncryptStream(uint32_t algId, ByteView key, const CipherParam& param,
                        std::istream& reader, std::ostream& writer, const ProgressReport& progress);
Status SymDecryptStream(uint32_t algId, ByteView key, const CipherParam& param,
                        std::istream& reader, std::ostream& writer, const ProgressReport& progress);

// Reads until `buf` is full or the input ends; a failed read is an error.
Result<size_t> ReadFull(std::istream& reader, std::span<uint8_t> buf);

// The input of the digests (DigestStream, HMacStream, Certificate::Sm2PreHashStream): the
// stream to its end, read kDigestReadSize bytes at a time (the stream buffer of a file is
// bypassed at that size) and handed on to `take` in order. With a report, the bytes go on in
// steps of kProgressStep and the running count is reported after each step, the last and
// shorter one included, so that the counts do not depend on the read size. A failed read ends
// it with "读取数据失败"; what that read got before it failed is neither handed on nor
// reported (a stream that fails does not tell how much it read).
inline constexpr size_t kDigestReadSize = size_t{1} << 20;
inline constexpr size_t kProgressStep = 4096;
Status ReadInSteps(std::istream& reader, const ProgressReport& progress,
                   const std::function<void(ByteView)>& take);

}  // namespace mw::middleware
