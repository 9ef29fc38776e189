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
    rec.BitLen = static_cast<uint32_t>(8 * rec.XCoordinate.size());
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
  auto p = GetBLOCKCIPHERPARAM(param);
  if (!p) return Fail(p.error());
  return driver().EncryptInit(hKey_, *p);
}
Result<Bytes> SessionKey::EncryptUpdate(ByteView data) {
  return driver().EncryptUpdate(hKey_, data);
}
Result<Bytes> SessionKey::EncryptFinal() { return driver().EncryptFinal(hKey_); }

Status SessionKey::DecryptInit(const CipherParam& param) {
  auto p = GetBLOCKCIPHERPARAM(param);
  if (!p) return Fail(p.error());
  return driver().DecryptInit(hKey_, *p);
}
Result<Bytes> SessionKey::DecryptUpdate(ByteView data) {
  return driver().DecryptUpdate(hKey_, data);
}
Result<Bytes> SessionKey::DecryptFinal() { return driver().DecryptFinal(hKey_); }

Result<Bytes> SessionKey::oneShot(bool encrypt, const CipherParam& param, ByteView data) {
  if (auto s = encrypt ? EncryptInit(param) : DecryptInit(param); !s) return Fail(s.error());
  auto body = encrypt ? EncryptUpdate(data) : DecryptUpdate(data);
  if (!body) return body;
  auto last = encrypt ? EncryptFinal() : DecryptFinal();
  if (!last) return last;
  return Joined(std::move(*body), *last);
}

Result<Bytes> SessionKey::Encrypt(const CipherParam& param, ByteView data) {
  return oneShot(true, param, data);
}

Result<Bytes> SessionKey::Decrypt(const CipherParam& param, ByteView data) {
  return oneShot(false, param, data);
}

Status SessionKey::stream(bool encrypt, const CipherParam& param, std::istream& reader,
                          std::ostream& writer, const ProgressReport& progress) {
  if (auto s = encrypt ? EncryptInit(param) : DecryptInit(param); !s) return s;
  Bytes chunk(kStreamChunk);
  int64_t total = 0;
  for (;;) {
    auto n = ReadFull(reader, chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    ByteView piece(chunk.data(), *n);
    auto out = encrypt ? EncryptUpdate(piece) : DecryptUpdate(piece);
    if (!out) return Fail(out.error());
    if (auto s = Write(writer, *out); !s) return s;
    total += static_cast<int64_t>(*n);
    if (progress) {
      if (auto s = progress(total); !s) return s;
    }
    if (*n < chunk.size()) break;
  }
  auto last = encrypt ? EncryptFinal() : DecryptFinal();
  if (!last) return Fail(last.error());
  return Write(writer, *last);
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
    auto rec = EccRecipient(key);
    if (!rec) return Fail(rec.error());
    auto cipher = driver().EccExportSessionKeyByHandle(hKey_, *rec);
    if (!cipher) return Fail(cipher.error());
    return cipher->GetBytes(format);
  }
  if (kind == KeyKindRsa) {
    auto blob = RsaRecipient(key);
    if (!blob) return Fail(blob.error());
    return driver().RsaExportSessionKeyByHandle(hKey_, *blob);
  }
  return Fail(MError(ErrUnsupportedAlg));
}

}  // namespace mw::middleware
