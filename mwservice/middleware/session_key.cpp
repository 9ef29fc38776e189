#include "mwservice/middleware/session_key.h"

#include <cstring>

#include "mwservice/middleware/merror.h"

namespace mw::middleware {
namespace {

constexpr size_t kStreamChunk = 4096;

Bytes Shortest(ByteView v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Status Write(std::ostream& writer, const Bytes& data) {
  writer.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  if (!writer) return Fail("写入数据失败");
  return {};
}

}  // namespace

Result<skf::EccPublicKey> EccRecipient(const RecipientKey& key) {
  if (auto* rec = std::get_if<skf::EccPublicKey>(&key)) return *rec;
  if (auto* p = std::get_if<crypto::Sm2Point>(&key)) {
    skf::EccPublicKey rec;
    rec.XCoordinate = Shortest(p->x);
    rec.YCoordinate = Shortest(p->y);
    // The curve's size, not X's: one point in 256 has an X whose first byte is zero, and a
    // key refuses the 248 bits that would give.
    rec.BitLen = 256;
    return rec;
  }
  return Fail(MError(ErrParam));
}

Result<RSAPUBLICKEYBLOB> RsaRecipient(const RecipientKey& key) {
  auto* rsa = std::get_if<crypto::RsaPublicKey>(&key);
  if (!rsa) return Fail(MError(ErrParam));
  skf::RsaPublicKey rec;
  rec.AlgID = SGD_RSA;
  rec.BitLen = crypto::RsaBits(*rsa);
  rec.Modulus = Shortest(rsa->modulus);
  Bytes e = Shortest(rsa->exponent);
  if (e.size() > 4) return Fail(MError(ErrParam));
  rec.PublicExponent = Bytes(4 - e.size(), 0);
  rec.PublicExponent.insert(rec.PublicExponent.end(), e.begin(), e.end());
  auto blob = rec.ToRSAPUBLICKEYBLOB();
  if (!blob) return Fail(MError(ErrParam));
  return *blob;
}

Result<BLOCKCIPHERPARAM> GetBLOCKCIPHERPARAM(const CipherParam& param) {
  BLOCKCIPHERPARAM p;
  std::memset(&p, 0, sizeof p);
  if (param.Iv.size() > sizeof p.IV) return Fail(MError(ErrParam));
  if (!param.Iv.empty()) std::memcpy(p.IV, param.Iv.data(), param.Iv.size());
  p.IVLen = static_cast<ULONG>(param.Iv.size());
  p.PaddingType = param.PaddingType;
  p.FeedBitLen = param.FeedBitLen;
  return p;
}

Status SessionKey::EncryptInit(const CipherParam& param) {
  MW_TRY_ASSIGN(auto&& p, GetBLOCKCIPHERPARAM(param));
  return driver().EncryptInit(hKey_, p);
}
Result<Bytes> SessionKey::EncryptUpdate(ByteView data) {
  return driver().EncryptUpdate(hKey_, data);
}
Result<Bytes> SessionKey::EncryptFinal() { return driver().EncryptFinal(hKey_); }

Status SessionKey::DecryptInit(const CipherParam& param) {
  MW_TRY_ASSIGN(auto&& p, GetBLOCKCIPHERPARAM(param));
  return driver().DecryptInit(hKey_, p);
}
Result<Bytes> SessionKey::DecryptUpdate(ByteView data) {
  return driver().DecryptUpdate(hKey_, data);
}
Result<Bytes> SessionKey::DecryptFinal() { return driver().DecryptFinal(hKey_); }

Result<Bytes> SessionKey::oneShot(bool encrypt, const CipherParam& param, ByteView data) {
  MW_TRY(encrypt ? EncryptInit(param) : DecryptInit(param));
  MW_TRY_ASSIGN(auto&& body, encrypt ? EncryptUpdate(data) : DecryptUpdate(data));
  MW_TRY_ASSIGN(auto&& last, encrypt ? EncryptFinal() : DecryptFinal());
  return Joined(std::move(body), last);
}

Result<Bytes> SessionKey::Encrypt(const CipherParam& param, ByteView data) {
  return oneShot(true, param, data);
}

Result<Bytes> SessionKey::Decrypt(const CipherParam& param, ByteView data) {
  return oneShot(false, param, data);
}

Status SessionKey::stream(bool encrypt, const CipherParam& param, std::istream& reader,
                          std::ostream& writer, const ProgressReport& progress) {
  MW_TRY(encrypt ? EncryptInit(param) : DecryptInit(param));
  Bytes chunk(kStreamChunk);
  int64_t total = 0;
  for (;;) {
    MW_TRY_ASSIGN(auto&& n, ReadFull(reader, chunk));
    if (n == 0) break;
    ByteView piece(chunk.data(), n);
    MW_TRY_ASSIGN(auto&& out, encrypt ? EncryptUpdate(piece) : DecryptUpdate(piece));
    MW_TRY(Write(writer, out));
    total += static_cast<int64_t>(n);
    if (progress) {
      MW_TRY(progress(total));
    }
    if (n < chunk.size()) break;
  }
  MW_TRY_ASSIGN(auto&& last, encrypt ? EncryptFinal() : DecryptFinal());
  return Write(writer, last);
}

Status SessionKey::EncryptStream(const CipherParam& param, std::istream& reader,
                                 std::ostream& writer, const ProgressReport& progress) {
  return stream(true, param, reader, writer, progress);
}

Status SessionKey::DecryptStream(const CipherParam& param, std::istream& reader,
                                 std::ostream& writer, const ProgressReport& progress) {
  return stream(false, param, reader, writer, progress);
}

Status SessionKey::Close() { return driver().CloseHandle(hKey_); }

Result<Bytes> SessionKey::Export(int kind, const RecipientKey& key, std::string_view format) {
  if (kind == KeyKindSm2) {
    MW_TRY_ASSIGN(auto&& rec, EccRecipient(key));
    MW_TRY_ASSIGN(auto&& cipher, driver().EccExportSessionKeyByHandle(hKey_, rec));
    return cipher.GetBytes(format);
  }
  if (kind == KeyKindRsa) {
    MW_TRY_ASSIGN(auto&& blob, RsaRecipient(key));
    return driver().RsaExportSessionKeyByHandle(hKey_, blob);
  }
  return Fail(MError(ErrUnsupportedAlg));
}

}  // namespace mw::middleware
