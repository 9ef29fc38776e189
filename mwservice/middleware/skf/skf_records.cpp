#include "mwservice/middleware/skf/skf_records.h"

#include <algorithm>
#include <cstring>

namespace mw::middleware::skf {
namespace {

constexpr char kErrDataLen[] = "数据长度错误";
constexpr char kErrCipherLen[] = "加密数据长度错误";

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

ByteView StripZeros(ByteView v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

// The field rule: a short value at the end of the field, a longer one gives its first bytes.
void FillField(uint8_t* field, size_t size, ByteView v) {
  std::memset(field, 0, size);
  if (v.size() <= size) {
    std::memcpy(field + size - v.size(), v.data(), v.size());
  } else {
    std::memcpy(field, v.data(), size);
  }
}

void AppendField(Bytes& out, size_t size, ByteView v) {
  size_t at = out.size();
  out.resize(at + size);
  FillField(out.data() + at, size, v);
}

// A coordinate as exactly 32 bytes: a longer one gives its last 32, a shorter one is
// zero-filled in front.
void AppendLast32(Bytes& out, ByteView v) {
  if (v.size() >= 32) {
    out.insert(out.end(), v.end() - 32, v.end());
  } else {
    out.insert(out.end(), 32 - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
  }
}

Bytes Field64(ByteView v) {
  Bytes f;
  AppendField(f, kEccFieldLen, v);
  return f;
}

// --- The DER of the GM/T 0009 SM2 cipher structure ---------------------------------------

tl::unexpected<Error> DerError(const char* what) {
  return Fail(std::string("SM2密文ASN.1解码错误:") + what);
}

struct Tlv {
  uint8_t tag;
  ByteView value;
};

// Reads one element with a definite length from the front of `in`.
Result<Tlv> ReadTlv(ByteView& in) {
  if (in.size() < 2) return DerError("数据不完整");
  uint8_t tag = in[0];
  size_t len = in[1];
  size_t at = 2;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0) return DerError("不支持不定长编码");
    if (n > 4) return DerError("长度过大");
    if (in.size() < at + n) return DerError("数据不完整");
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | in[at + i];
    at += n;
  }
  if (in.size() - at < len) return DerError("数据不完整");
  Tlv t{tag, in.subspan(at, len)};
  in = in.subspan(at + len);
  return t;
}

Result<Bytes> ReadCoordinate(ByteView& in) {
  MW_TRY_ASSIGN(auto&& t, ReadTlv(in));
  if (t.tag != 0x02) return DerError("应为INTEGER");
  if (t.value.empty()) return DerError("INTEGER为空");
  if (t.value[0] & 0x80) return DerError("坐标为负数");
  ByteView mag = StripZeros(t.value);
  if (mag.size() > kEccFieldLen) return DerError("坐标超过64字节");
  return Field64(mag);
}

Result<Bytes> ReadOctets(ByteView& in) {
  MW_TRY_ASSIGN(auto&& t, ReadTlv(in));
  if (t.tag != 0x04) return DerError("应为OCTET STRING");
  return Bytes(t.value.begin(), t.value.end());
}

void AppendLength(Bytes& out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t tmp[8];
  int n = 0;
  for (size_t v = len; v != 0; v >>= 8) tmp[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(tmp[--n]);
}

void AppendTlv(Bytes& out, uint8_t tag, ByteView value) {
  out.push_back(tag);
  AppendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

void AppendUnsignedInteger(Bytes& out, ByteView v) {
  ByteView mag = StripZeros(v);
  Bytes content;
  if (mag.empty() || (mag[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), mag.begin(), mag.end());
  AppendTlv(out, 0x02, content);
}

Result<EccCipherText> ParseDerCipher(ByteView data) {
  ByteView in = data;
  MW_TRY_ASSIGN(auto&& seq, ReadTlv(in));
  if (seq.tag != 0x30) return DerError("应为SEQUENCE");
  ByteView body = seq.value;
  EccCipherText c;
  MW_TRY_ASSIGN(auto&& x, ReadCoordinate(body));
  MW_TRY_ASSIGN(auto&& y, ReadCoordinate(body));
  MW_TRY_ASSIGN(auto&& hash, ReadOctets(body));
  MW_TRY_ASSIGN(auto&& cipher, ReadOctets(body));
  c.XCoordinate = std::move(x);
  c.YCoordinate = std::move(y);
  c.Hash = std::move(hash);
  c.Cipher = std::move(cipher);
  c.CipherLen = static_cast<uint32_t>(c.Cipher.size());
  return c;
}

}  // namespace

// --- EccPublicKey ------------------------------------------------------------------------

Result<EccPublicKey> ParseEccPublicKey(ByteView data) {
  if (data.size() < sizeof(ECCPUBLICKEYBLOB)) return Fail(kErrDataLen);
  EccPublicKey k;
  k.BitLen = GetU32(data.data());
  k.XCoordinate.assign(data.begin() + 36, data.begin() + 68);
  k.YCoordinate.assign(data.begin() + 100, data.begin() + 132);
  return k;
}

EccPublicKey EccPublicKeyFromBlob(const ECCPUBLICKEYBLOB& blob) {
  EccPublicKey k;
  k.BitLen = blob.BitLen;
  k.XCoordinate.assign(std::begin(blob.XCoordinate), std::end(blob.XCoordinate));
  k.YCoordinate.assign(std::begin(blob.YCoordinate), std::end(blob.YCoordinate));
  return k;
}

Bytes EccPublicKey::GetBytes() const {
  Bytes out;
  out.reserve(sizeof(ECCPUBLICKEYBLOB));
  PutU32(out, BitLen);
  AppendField(out, kEccFieldLen, XCoordinate);
  AppendField(out, kEccFieldLen, YCoordinate);
  return out;
}

Bytes EccPublicKey::GetGMBytes() const {
  Bytes out{0x04};
  AppendLast32(out, XCoordinate);
  AppendLast32(out, YCoordinate);
  return out;
}

ECCPUBLICKEYBLOB EccPublicKey::ToECCPUBLICKEYBLOB() const {
  ECCPUBLICKEYBLOB b{};
  b.BitLen = BitLen;
  FillField(b.XCoordinate, sizeof b.XCoordinate, XCoordinate);
  FillField(b.YCoordinate, sizeof b.YCoordinate, YCoordinate);
  return b;
}

// --- RsaPublicKey ------------------------------------------------------------------------

Bytes RsaPublicKey::GetBytes() const {
  Bytes out;
  PutU32(out, AlgID);
  PutU32(out, BitLen);
  out.insert(out.end(), Modulus.begin(), Modulus.end());
  out.insert(out.end(), PublicExponent.begin(), PublicExponent.end());
  return out;
}

Result<RSAPUBLICKEYBLOB> RsaPublicKey::ToRSAPUBLICKEYBLOB() const {
  ByteView n = StripZeros(Modulus);
  ByteView e = StripZeros(PublicExponent);
  RSAPUBLICKEYBLOB b{};
  if (n.size() > sizeof b.Modulus) return Fail("RSA公钥模数超过256字节");
  if (e.size() > sizeof b.PublicExponent) return Fail("RSA公钥指数超过4字节");
  b.AlgID = AlgID;
  b.BitLen = BitLen;
  FillField(b.Modulus, sizeof b.Modulus, n);
  FillField(b.PublicExponent, sizeof b.PublicExponent, e);
  return b;
}

RsaPublicKey::Numbers RsaPublicKey::ToRsaPublicKey() const {
  Numbers out;
  ByteView n = StripZeros(Modulus);
  out.Modulus.assign(n.begin(), n.end());
  out.Exponent = 0;
  for (uint8_t b : PublicExponent) out.Exponent = out.Exponent << 8 | b;
  return out;
}

RsaPublicKey RsaPublicKeyFromBlob(const RSAPUBLICKEYBLOB& blob) {
  RsaPublicKey k;
  k.AlgID = blob.AlgID;
  k.BitLen = blob.BitLen;
  k.Modulus.assign(std::begin(blob.Modulus), std::end(blob.Modulus));
  k.PublicExponent.assign(std::begin(blob.PublicExponent), std::end(blob.PublicExponent));
  return k;
}

// --- Private key and signature -----------------------------------------------------------

Result<ECCPRIVATEKEYBLOB> EccPrivateKey::ToECCPRIVATEKEYBLOB() const {
  ECCPRIVATEKEYBLOB b{};
  if (PrivateKey.empty() || PrivateKey.size() > sizeof b.PrivateKey) {
    return Fail("SM2私钥长度错误");
  }
  b.BitLen = BitLen;
  FillField(b.PrivateKey, sizeof b.PrivateKey, PrivateKey);
  return b;
}

Result<ECCSIGNATUREBLOB> CreateECCSIGNATUREBLOB(ByteView r, ByteView s) {
  ECCSIGNATUREBLOB b{};
  ByteView rr = StripZeros(r);
  ByteView ss = StripZeros(s);
  if (rr.size() > sizeof b.r || ss.size() > sizeof b.s) return Fail("SM2签名值超过64字节");
  FillField(b.r, sizeof b.r, rr);
  FillField(b.s, sizeof b.s, ss);
  return b;
}

// --- EccCipherText -----------------------------------------------------------------------

Result<EccCipherText> ParseEccCipherText(ByteView data) {
  if (data.empty()) return Fail(kErrCipherLen);
  if (data[0] == 0x30) return ParseDerCipher(data);
  EccCipherText c;
  if (data[0] == 0x04) {
    if (data.size() < kGmCipherHeaderLen) return Fail(kErrDataLen);
    c.XCoordinate = Field64(data.subspan(1, 32));
    c.YCoordinate = Field64(data.subspan(33, 32));
    c.Hash.assign(data.begin() + 65, data.begin() + 97);
    c.Cipher.assign(data.begin() + 97, data.end());
    c.CipherLen = static_cast<uint32_t>(c.Cipher.size());
    return c;
  }
  if (data.size() < kEccCipherHeaderLen) return Fail(kErrCipherLen);
  uint32_t len = GetU32(data.data() + 160);
  if (len < 1 || len > data.size() - kEccCipherHeaderLen) return Fail(kErrCipherLen);
  c.XCoordinate.assign(data.begin(), data.begin() + 64);
  c.YCoordinate.assign(data.begin() + 64, data.begin() + 128);
  c.Hash.assign(data.begin() + 128, data.begin() + 160);
  c.CipherLen = len;
  c.Cipher.assign(data.begin() + 164, data.begin() + 164 + len);
  return c;
}

Result<Bytes> EccCipherText::GetBytes(std::string_view format) const {
  Bytes out;
  if (format == "asn1") {
    Bytes body;
    AppendUnsignedInteger(body, XCoordinate);
    AppendUnsignedInteger(body, YCoordinate);
    AppendTlv(body, 0x04, Hash);
    AppendTlv(body, 0x04, Cipher);
    AppendTlv(out, 0x30, body);
    return out;
  }
  if (format != "skf" && format != "gm") return Fail("不支持的格式:" + std::string(format));
  // Both fixed layouts have room for a 32-byte hash only; another length would shift
  // every field after it.
  if (Hash.size() != 32) return Fail("SM2密文摘要长度不是32字节，不能写为" + std::string(format));
  if (format == "skf") {
    out.reserve(kEccCipherHeaderLen + Cipher.size());
    AppendField(out, kEccFieldLen, XCoordinate);
    AppendField(out, kEccFieldLen, YCoordinate);
    out.insert(out.end(), Hash.begin(), Hash.end());
    PutU32(out, static_cast<uint32_t>(Cipher.size()));
  } else {
    out.reserve(kGmCipherHeaderLen + Cipher.size());
    out.push_back(0x04);
    AppendLast32(out, XCoordinate);
    AppendLast32(out, YCoordinate);
    out.insert(out.end(), Hash.begin(), Hash.end());
  }
  out.insert(out.end(), Cipher.begin(), Cipher.end());
  return out;
}

// --- EnvelopedKey ------------------------------------------------------------------------

Result<EnvelopedKey> ParseEnvelopedKey(ByteView data) {
  if (data.size() <= kEnvelopedKeyHeaderLen) return Fail(kErrDataLen);
  EnvelopedKey k;
  k.Version = GetU32(data.data());
  k.SymmAlgID = GetU32(data.data() + 4);
  k.Bits = GetU32(data.data() + 8);
  k.EncryptedPriKey.assign(data.begin() + 12, data.begin() + 76);
  MW_TRY_ASSIGN(auto&& pub, ParseEccPublicKey(data.subspan(76, 132)));
  MW_TRY_ASSIGN(auto&& cipher, ParseEccCipherText(data.subspan(kEnvelopedKeyHeaderLen)));
  k.PubKey = std::move(pub);
  k.ECCCipherBlob = std::move(cipher);
  return k;
}

Result<Bytes> EnvelopedKey::GetBytes() const {
  if (EncryptedPriKey.size() != 64) return Fail("加密私钥长度不是64字节");
  MW_TRY_ASSIGN(auto&& cipher, ECCCipherBlob.GetBytes("skf"));
  Bytes out;
  PutU32(out, Version);
  PutU32(out, SymmAlgID);
  PutU32(out, Bits);
  out.insert(out.end(), EncryptedPriKey.begin(), EncryptedPriKey.end());
  Bytes pub = PubKey.GetBytes();
  out.insert(out.end(), pub.begin(), pub.end());
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

}  // namespace mw::middleware::skf
