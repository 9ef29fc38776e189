#include "mwservice/middleware/soft_crypto.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "mwservice/middleware/merror.h"

namespace mw::middleware {
namespace {

constexpr size_t kStreamChunk = 4096;
constexpr size_t kEcbChunkBlocks = 128;

const char kNotWholeBlocks[] = "数据必须为分组长度整数倍";
const char kIvSize[] = "iv和分组加密块大小不一致";

class NoPadding final : public Padding {
 public:
  Bytes Pad(ByteView data, size_t) const override { return Bytes(data.begin(), data.end()); }
  Result<Bytes> UnPad(ByteView data, size_t) const override {
    return Bytes(data.begin(), data.end());
  }
  bool Pads() const override { return false; }
};

class PKCS5Padding final : public Padding {
 public:
  Bytes Pad(ByteView data, size_t block) const override {
    Bytes out(data.begin(), data.end());
    const size_t n = block - data.size() % block;
    out.insert(out.end(), n, static_cast<uint8_t>(n));
    return out;
  }
  // Removes the n bytes of value n that end the data, 1 <= n <= block, as Pad writes them.
  // Anything else (a wrong key, a damaged text) is refused: taking the last byte alone would
  // let a wrong key "decrypt" about one time in four.
  Result<Bytes> UnPad(ByteView data, size_t block) const override {
    if (data.empty()) return Fail("数据填充错误");
    const size_t n = data.back();
    if (n == 0 || n > block || n > data.size()) return Fail("数据填充错误");
    for (size_t i = data.size() - n; i < data.size(); ++i) {
      if (data[i] != n) return Fail("数据填充错误");
    }
    return Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
  }
  bool Pads() const override { return true; }
};

struct SymAlg {
  crypto::BlockAlg alg;
  crypto::BlockMode mode;
};

Result<SymAlg> SymAlgOf(uint32_t id) {
  using crypto::BlockAlg;
  using crypto::BlockMode;
  switch (id) {
    case kAlgSm4Ecb:
      return SymAlg{BlockAlg::SM4, BlockMode::ECB};
    case kAlgSm4Cbc:
      return SymAlg{BlockAlg::SM4, BlockMode::CBC};
    case kAlgAesEcb:
      return SymAlg{BlockAlg::AES, BlockMode::ECB};
    case kAlgAesCbc:
      return SymAlg{BlockAlg::AES, BlockMode::CBC};
    case kAlgDesEcb:
      return SymAlg{BlockAlg::DES, BlockMode::ECB};
    case kAlgDesCbc:
      return SymAlg{BlockAlg::DES, BlockMode::CBC};
    case kAlgTdesEcb:
      return SymAlg{BlockAlg::TDES, BlockMode::ECB};
    case kAlgTdesCbc:
      return SymAlg{BlockAlg::TDES, BlockMode::CBC};
    default:
      return Fail(MError(ErrUnsupportedAlg));
  }
}

// The checks every software cipher makes before any data moves, in the order the callers
// see their errors: algorithm, key, then (CBC) IV and padding type in the mode's order.
struct Prepared {
  SymAlg alg;
  size_t block = 0;
  std::unique_ptr<Padding> padding;
};

// One-shot ECB checks the data length (ecbLength) before the padding type.
Result<Prepared> Prepare(uint32_t algId, ByteView key, const CipherParam& param,
                         bool ivBeforePadding, std::optional<size_t> ecbLength = std::nullopt) {
  MW_TRY_ASSIGN(auto&& alg, SymAlgOf(algId));
  MW_TRY(crypto::CheckBlockKey(alg.alg, key));
  Prepared p{alg, crypto::BlockSize(alg.alg), nullptr};
  const bool cbc = alg.mode == crypto::BlockMode::CBC;
  if (!cbc && ecbLength && *ecbLength % p.block != 0) return Fail(kNotWholeBlocks);
  if (cbc && ivBeforePadding && param.Iv.size() != p.block) return Fail(kIvSize);
  MW_TRY_ASSIGN(auto&& padding, NewPadding(param.PaddingType));
  p.padding = std::move(padding);
  if (cbc && !ivBeforePadding && param.Iv.size() != p.block) return Fail(kIvSize);
  return p;
}

Result<crypto::BlockCipher> CipherOf(const Prepared& p, ByteView key, const CipherParam& param,
                                     bool encrypt) {
  return crypto::BlockCipher::Create(p.alg.alg, p.alg.mode, encrypt, key, param.Iv);
}

Status Write(std::ostream& writer, ByteView data) {
  if (data.empty()) return {};
  writer.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  if (!writer) return Fail("写入数据失败");
  return {};
}

Status Report(const ProgressReport& progress, int64_t total) {
  if (!progress) return {};
  return progress(total);
}

}  // namespace

Result<std::unique_ptr<Padding>> NewPadding(uint32_t paddingType) {
  if (paddingType == kNoPadding) return std::make_unique<NoPadding>();
  if (paddingType == kPkcs5Padding) return std::make_unique<PKCS5Padding>();
  return Fail(MError(ErrParam));
}

Result<size_t> ReadFull(std::istream& reader, std::span<uint8_t> buf) {
  if (buf.empty() || reader.eof()) return size_t{0};
  reader.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  if (reader.bad()) return Fail("读取数据失败");
  return static_cast<size_t>(reader.gcount());
}

Status ReadInSteps(std::istream& reader, const ProgressReport& progress,
                   const std::function<void(ByteView)>& take) {
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(kDigestReadSize);
  int64_t total = 0;
  while (true) {
    MW_TRY_ASSIGN(auto&& n, ReadFull(reader, std::span(buf.get(), kDigestReadSize)));
    const size_t step = progress ? kProgressStep : n;
    for (size_t at = 0; at < n; at += step) {
      const size_t len = std::min(step, n - at);
      take(ByteView(buf.get() + at, len));
      total += static_cast<int64_t>(len);
      MW_TRY(Report(progress, total));
    }
    if (n < kDigestReadSize) return {};
  }
}

// ---- Digests and HMAC ----

Result<crypto::Hash> HashOf(int alg) {
  switch (alg) {
    case 1:
      return crypto::Hash::SM3;
    case 2:
      return crypto::Hash::SHA1;
    case 3:
      return crypto::Hash::SHA256;
    case 4:
      return crypto::Hash::MD5;
    default:
      return Fail(MError(ErrUnsupportedAlg));
  }
}

Result<Bytes> Digest(int alg, ByteView data) {
  return HashOf(alg).map([&](crypto::Hash h) { return crypto::Digest(h, data); });
}

Result<Digester> CreateDigester(int alg) {
  return HashOf(alg).map([](crypto::Hash h) { return Digester(h); });
}

Result<Bytes> DigestStream(int alg, std::istream& reader, const ProgressReport& progress) {
  MW_TRY_ASSIGN(auto&& d, CreateDigester(alg));
  MW_TRY(ReadInSteps(reader, progress, [&](ByteView piece) { d.Update(piece); }));
  return d.GetDigest();
}

Result<Bytes> HMac(int alg, ByteView key, ByteView data) {
  return HashOf(alg).map([&](crypto::Hash h) { return crypto::Hmac(h, key, data); });
}

Result<Bytes> HMacStream(int alg, ByteView key, std::istream& reader,
                         const ProgressReport& progress) {
  MW_TRY_ASSIGN(auto&& h, HashOf(alg));
  crypto::HmacState mac(h, key);
  MW_TRY(ReadInSteps(reader, progress, [&](ByteView piece) { mac.Update(piece); }));
  return mac.Final();
}

// ---- Software ciphers ----

Result<Bytes> SymEncypt(uint32_t algId, ByteView key, const CipherParam& param, ByteView data) {
  // ECB takes whole blocks only, whatever the padding, so that PKCS#5 always adds a block.
  MW_TRY_ASSIGN(auto&& p, Prepare(algId, key, param, false, data.size()));
  const size_t block = p.block;
  // Without padding a partial last block cannot be encrypted.
  if (!p.padding->Pads() && data.size() % block != 0) return Fail(kNotWholeBlocks);
  MW_TRY_ASSIGN(auto&& cipher, CipherOf(p, key, param, true));
  return cipher.Update(p.padding->Pad(data, block));
}

Status CheckSymKeyLength(uint32_t algId, ByteView key) {
  auto alg = SymAlgOf(algId);
  if (!alg) return {};
  return crypto::CheckBlockKey(alg->alg, key);
}

Result<Bytes> SymDecypt(uint32_t algId, ByteView key, const CipherParam& param, ByteView data) {
  MW_TRY_ASSIGN(auto&& p, Prepare(algId, key, param, false, data.size()));
  if (data.size() % p.block != 0) return Fail(kNotWholeBlocks);
  MW_TRY_ASSIGN(auto&& cipher, CipherOf(p, key, param, false));
  MW_TRY_ASSIGN(auto&& plain, cipher.Update(data));
  return p.padding->UnPad(plain, p.block);
}

Status CheckSymStreamParam(uint32_t algId, ByteView key, const CipherParam& param) {
  MW_TRY(Prepare(algId, key, param, true));
  return {};
}

Status SymEncryptStream(uint32_t algId, ByteView key, const CipherParam& param,
                        std::istream& reader, std::ostream& writer,
                        const ProgressReport& progress) {
  MW_TRY_ASSIGN(auto&& p, Prepare(algId, key, param, true));
  MW_TRY_ASSIGN(auto&& cipher, CipherOf(p, key, param, true));
  const size_t chunk =
      p.alg.mode == crypto::BlockMode::ECB ? kEcbChunkBlocks * p.block : kStreamChunk;
  std::vector<uint8_t> buf(chunk);
  int64_t total = 0;
  while (true) {
    MW_TRY_ASSIGN(auto&& n, ReadFull(reader, buf));
    if (n == 0) break;
    ByteView piece(buf.data(), n);
    if (n == chunk) {
      MW_TRY_ASSIGN(auto&& out, cipher.Update(piece));
      MW_TRY(Write(writer, out));
      total += static_cast<int64_t>(n);
      MW_TRY(Report(progress, total));
      continue;
    }
    // The input ended inside this chunk: the last piece, padded.
    if (!p.padding->Pads() && n % p.block != 0) return Fail(kNotWholeBlocks);
    MW_TRY_ASSIGN(auto&& out, cipher.Update(p.padding->Pad(piece, p.block)));
    return Write(writer, out);
  }
  MW_TRY_ASSIGN(auto&& out, cipher.Update(p.padding->Pad({}, p.block)));
  return Write(writer, out);
}

Status SymDecryptStream(uint32_t algId, ByteView key, const CipherParam& param,
                        std::istream& reader, std::ostream& writer,
                        const ProgressReport& progress) {
  MW_TRY_ASSIGN(auto&& p, Prepare(algId, key, param, true));
  MW_TRY_ASSIGN(auto&& cipher, CipherOf(p, key, param, false));
  const size_t chunk =
      p.alg.mode == crypto::BlockMode::ECB ? kEcbChunkBlocks * p.block : kStreamChunk;
  std::vector<uint8_t> buf(chunk);
  // The last decrypted chunk is held back so that the padding comes off the true end.
  std::optional<Bytes> held;
  int64_t total = 0;
  while (true) {
    MW_TRY_ASSIGN(auto&& n, ReadFull(reader, buf));
    if (n == 0) break;
    if (n % p.block != 0) return Fail(kNotWholeBlocks);
    if (held) {
      MW_TRY(Write(writer, *held));
      held.reset();
    }
    MW_TRY_ASSIGN(auto&& plain, cipher.Update(ByteView(buf.data(), n)));
    if (n < chunk) {
      MW_TRY_ASSIGN(auto&& last, p.padding->UnPad(plain, p.block));
      return Write(writer, last);
    }
    held = std::move(plain);
    total += static_cast<int64_t>(n);
    MW_TRY(Report(progress, total));
  }
  if (!held) return {};
  MW_TRY_ASSIGN(auto&& last, p.padding->UnPad(*held, p.block));
  return Write(writer, last);
}

}  // namespace mw::middleware
