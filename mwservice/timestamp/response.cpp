#include "mwservice/common/base64.h"
#include "mwservice/middleware/pkcs7_message.h"
#include "mwservice/timestamp/timestamp.h"
#include "mwservice/timestamp/token.h"

namespace mw::timestamp {

namespace {

constexpr char kStatusFailed[] = "时间戳回应状态失败";

template <class T>
tl::unexpected<Error> Pass(const Result<T>& r) {
  return Fail(r.error());
}

Result<MessageImprint> ReadImprint(common::der::Reader& r) {
  auto seq = r.Sequence();
  if (!seq) return Pass(seq);
  auto alg = seq->Sequence();
  if (!alg) return Pass(alg);
  MessageImprint m;
  auto oid = alg->ReadOid();
  if (!oid) return Pass(oid);
  m.HashAlgorithm = *oid;
  auto hash = seq->ReadOctetString();
  if (!hash) return Pass(hash);
  m.HashedMessage = std::move(*hash);
  return m;
}

Result<TSTInfo> ReadTSTInfo(ByteView der) {
  common::der::Reader top(der);
  auto seq = top.Sequence();
  if (!seq) return Pass(seq);
  TSTInfo info;
  auto version = seq->ReadInt64();
  if (!version) return Pass(version);
  info.Version = *version;
  auto policy = seq->ReadOid();
  if (!policy) return Pass(policy);
  info.Policy = *policy;
  auto imprint = ReadImprint(*seq);
  if (!imprint) return Pass(imprint);
  info.Imprint = std::move(*imprint);
  auto serial = seq->ReadInteger();
  if (!serial) return Pass(serial);
  info.SerialNumber = *serial;
  auto genTime = seq->Next(common::der::Tag::Univ(common::der::kGeneralizedTime));
  if (!genTime) return Pass(genTime);
  common::der::Reader one(genTime->raw);
  auto t = one.ReadTime();
  if (!t) return Pass(t);
  info.GenTime = *t;
  // accuracy, ordering, nonce, tsa and extensions are not used.
  return info;
}

}  // namespace

Status CheckGranted(const TimeStampResp& resp) {
  if (resp.Status.Status != 0 && resp.Status.Status != 1) return Fail(kStatusFailed);
  return {};
}

Result<middleware::pkcs7::SignedData> ReadToken(const TimeStampResp& resp) {
  MW_TRY(CheckGranted(resp));
  if (!resp.TimeStampToken) return Fail("时间戳回应中没有时间戳");
  auto m = middleware::pkcs7::ReadMessage(*resp.TimeStampToken);
  if (!m) return Pass(m);
  if (!m->signedData) return Fail("时间戳不是签名消息");
  return std::move(*m->signedData);
}

Result<TSTInfo> TSTInfoOf(const middleware::pkcs7::SignedData& sd) {
  if (!sd.content) return Fail("时间戳中没有TSTInfo");
  return ReadTSTInfo(*sd.content);
}

Result<common::DigestAlg> TSTInfo::GetHashAlg() const {
  for (common::DigestAlg alg :
       {common::kDigestMD5, common::kDigestSHA1, common::kDigestSHA256, common::kDigestSM3}) {
    if (Imprint.HashAlgorithm == DigestOid(alg).value()) return alg;
  }
  return Fail("不支持的算法");
}

Result<TSTInfo> TimeStampResp::GetTSTInfo() const {
  auto sd = ReadToken(*this);
  if (!sd) return Pass(sd);
  return TSTInfoOf(*sd);
}

Result<std::string> TimeStampResp::GetCert() const {
  auto sd = ReadToken(*this);
  if (!sd) return Pass(sd);
  if (sd->certificates.empty()) return Fail("时间戳中不包含证书");
  const Bytes& der = sd->certificates.front().der;
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

Result<TimeStampResp> ParseTimeStampResp(ByteView der) {
  common::der::Reader top(der);
  auto seq = top.Sequence();  // what follows it is ignored
  if (!seq) return Pass(seq);
  TimeStampResp resp;
  auto status = seq->Sequence();
  if (!status) return Pass(status);
  auto code = status->ReadInt64();
  if (!code) return Pass(code);
  resp.Status.Status = *code;
  if (status->NextIs(common::der::kSequenceTag)) {
    auto texts = status->Sequence();
    if (!texts) return Pass(texts);
    while (!texts->AtEnd()) {
      auto text = texts->Next(common::der::Tag::Univ(common::der::kUtf8String));
      if (!text) return Pass(text);
      resp.Status.StatusString.emplace_back(text->content.begin(), text->content.end());
    }
  }
  if (status->NextIs(common::der::Tag::Univ(common::der::kBitString))) {
    auto bits = status->ReadBitString();
    if (!bits) return Pass(bits);
    resp.Status.FailInfo = std::move(*bits);
  }
  MW_TRY(status->ExpectEnd());
  if (!seq->AtEnd()) {
    auto token = seq->Next(common::der::kSequenceTag);
    if (!token) return Pass(token);
    resp.TimeStampToken = token->RawBytes();
  }
  MW_TRY(seq->ExpectEnd());
  return resp;
}

Result<TimeStampResp> ParseTimeStampRespB64(std::string_view b64) {
  auto der = common::Base64Decode(b64);
  if (!der) return Pass(der);
  return ParseTimeStampResp(ByteView(reinterpret_cast<const uint8_t*>(der->data()), der->size()));
}

Result<Bytes> UsableTimeStampRespB64(std::string_view b64) {
  auto der = common::Base64Decode(b64);
  if (!der) return Pass(der);
  Bytes bytes(der->begin(), der->end());
  auto resp = ParseTimeStampResp(bytes);
  if (!resp) return Pass(resp);
  if (auto info = resp->GetTSTInfo(); !info) return Pass(info);
  return bytes;
}

}  // namespace mw::timestamp
