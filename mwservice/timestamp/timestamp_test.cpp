#include "mwservice/timestamp/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/pkcs7_message.h"
#include "softskf/certgen/certgen.h"
#include "testing/support/mutate.h"
#include "testing/support/run_program.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::timestamp {
namespace {

using testing::tsa::FakeTsa;
using testing::tsa::Mode;

struct Ran {
  bool ok = false;
  std::string out;  // standard output and error together
};

// Runs a program from an argument vector and collects what it writes.
Ran RunTool(std::vector<std::string> argv) {
  auto r = testing::support::RunProgram(std::move(argv), std::chrono::seconds(60));
  return {r.ok, r.output};
}

class Files {
 public:
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mwts-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Files() { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, ByteView data) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
  }
  std::string Write(const std::string& name, std::string_view text) {
    return Write(name, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

 private:
  std::string dir_;
};

Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes FromB64(const std::string& b64) {
  auto s = common::Base64Decode(b64).value();
  return Bytes(s.begin(), s.end());
}
std::string ToB64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
std::string Hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) (s += d[c >> 4]) += d[c & 15];
  return s;
}

crypto::Hash HashOf(common::DigestAlg alg) {
  switch (alg) {
    case common::kDigestSM3:
      return crypto::Hash::SM3;
    case common::kDigestSHA1:
      return crypto::Hash::SHA1;
    case common::kDigestSHA256:
      return crypto::Hash::SHA256;
    default:
      return crypto::Hash::MD5;
  }
}
const char* OpenSslName(common::DigestAlg alg) {
  switch (alg) {
    case common::kDigestSM3:
      return "sm3";
    case common::kDigestSHA1:
      return "sha1";
    case common::kDigestSHA256:
      return "sha256";
    default:
      return "md5";
  }
}

// Records what it is asked and answers as told.
class RecordingVerifier : public common::provider::CertVerifier {
 public:
  Status Verify(std::string_view certB64, common::provider::Time at) override {
    cert = certB64;
    time = at;
    ++calls;
    if (!answer.empty()) return Fail(answer);
    return {};
  }
  std::string cert;
  common::provider::Time time;
  int calls = 0;
  std::string answer;
};

std::string RsaTsaCertB64() { return ToB64(testing::tsa::RsaAuthority().cert.der); }

// `openssl ts -verify` with the test CA against the data, its digest and the query.
void ExpectOpenSslVerifies(const std::string& respPath, const std::string& dataPath,
                           const Bytes& digest, const std::string& queryPath, bool certBeside) {
  const auto& authority = testing::tsa::RsaAuthority();
  std::vector<std::string> base = {"openssl", "ts",      "-verify",          "-in",
                                   respPath,  "-CAfile", authority.caPemPath};
  if (certBeside) base.insert(base.end(), {"-untrusted", authority.certPemPath});
  for (auto extra : std::vector<std::vector<std::string>>{
           {"-data", dataPath}, {"-digest", Hex(digest)}, {"-queryfile", queryPath}}) {
    auto argv = base;
    argv.insert(argv.end(), extra.begin(), extra.end());
    Ran v = RunTool(argv);
    EXPECT_TRUE(v.ok && v.out.find("Verification: OK") != std::string::npos)
        << extra[0] << ": " << v.out;
  }
}

constexpr common::DigestAlg kAlgs[] = {common::kDigestSM3, common::kDigestSHA1,
                                       common::kDigestSHA256, common::kDigestMD5};

TEST(TimeStampRequest, LayoutForEveryDigestAsOpenSslReadsIt) {
  Files files;
  const Bytes data = Ascii("time-stamped data");
  for (common::DigestAlg alg : kAlgs) {
    for (bool certReq : {false, true}) {
      SCOPED_TRACE(std::string(OpenSslName(alg)) + (certReq ? " certReq" : ""));
      auto req = CreateTimeStampReqWithSource(data, alg, certReq);
      ASSERT_TRUE(req) << req.error();
      Ran parsed =
          RunTool({"openssl", "asn1parse", "-inform", "DER", "-in", files.Write("req.tsq", *req)});
      ASSERT_TRUE(parsed.ok) << parsed.out;
      EXPECT_NE(parsed.out.find(std::string(":") + OpenSslName(alg)), std::string::npos)
          << parsed.out;
      EXPECT_NE(parsed.out.find("NULL"), std::string::npos) << parsed.out;
      EXPECT_NE(parsed.out.find("INTEGER           :2A"), std::string::npos) << parsed.out;
      EXPECT_EQ(parsed.out.find("OBJECT            :", parsed.out.find("OCTET STRING")),
                std::string::npos)
          << "no policy: " << parsed.out;
      EXPECT_EQ(parsed.out.find("BOOLEAN") != std::string::npos, certReq) << parsed.out;
      if (certReq) {
        EXPECT_NE(parsed.out.find("BOOLEAN           :255"), std::string::npos);
      }
      Bytes digest = crypto::Digest(HashOf(alg), data);
      EXPECT_NE(parsed.out.find(common::AsciiUpper(Hex(digest))), std::string::npos)
          << "imprint: " << parsed.out;
      // SM3 is written with its six-arc identifier.
      if (alg == common::kDigestSM3) {
        Bytes sm3Oid = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11};
        EXPECT_NE(std::search(req->begin(), req->end(), sm3Oid.begin(), sm3Oid.end()), req->end());
      }
    }
  }
}

TEST(TimeStampRequest, SameNonceDifferentDigestAndBadCodes) {
  auto a = CreateTimeStampReqWithSource(Ascii("one"), common::kDigestSHA256, false).value();
  auto b = CreateTimeStampReqWithSource(Ascii("two"), common::kDigestSHA256, false).value();
  Bytes da = crypto::Digest(crypto::Hash::SHA256, Ascii("one"));
  Bytes db = crypto::Digest(crypto::Hash::SHA256, Ascii("two"));
  auto at = std::search(a.begin(), a.end(), da.begin(), da.end());
  ASSERT_NE(at, a.end());
  std::copy(db.begin(), db.end(), at);
  EXPECT_EQ(a, b) << "only the digest differs";

  auto bad = CreateTimeStampReqWithHash(da, 5, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "不支持的摘要算法");
  auto badSource = CreateTimeStampReqWithSource(Ascii("x"), 5, false);
  ASSERT_FALSE(badSource);
  EXPECT_NE(badSource.error().What(), "不支持的摘要算法") << "the digest fails first";
}

// Every digest code through `openssl ts -reply`: granted, verified by OpenSSL against the data,
// the digest and the query, and by our own checks.
TEST(TimeStampExchange, OpenSslAnswersEveryRequestAndBothSidesVerify) {
  FakeTsa tsa(Mode::OpenSsl);
  DefaultTimeStampSigner signer(tsa.Url());
  Files files;
  const Bytes data = Ascii("a document to stamp");
  const std::string dataPath = files.Write("data.bin", data);
  for (common::DigestAlg alg : kAlgs) {
    for (bool certReq : {false, true}) {
      SCOPED_TRACE(std::string(OpenSslName(alg)) + (certReq ? " certReq" : ""));
      auto b64 = SignTimeStampWithSource(signer, data, alg, certReq);
      ASSERT_TRUE(b64) << b64.error();
      Bytes resp = FromB64(*b64);
      auto parsed = ParseTimeStampResp(resp);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->Status.Status, 0);
      Ran text = RunTool({"openssl", "ts", "-reply", "-in", files.Write("r.tsr", resp), "-text"});
      EXPECT_NE(text.out.find("Status: Granted."), std::string::npos) << text.out;

      const std::string respPath = files.Write("resp.tsr", resp);
      const std::string query = files.Write("q.tsq", tsa.Requests().back());
      const Bytes digest = crypto::Digest(HashOf(alg), data);
      ExpectOpenSslVerifies(respPath, dataPath, digest, query, !certReq);

      // Our checks: the token's own certificate, or the authority's given beside it.
      common::provider::NoneCertVerifier none;
      std::string certs = certReq ? "" : RsaTsaCertB64();
      EXPECT_TRUE(VerifyTimeStampRespWithSourceAndCert(resp, data, certs, none));
      EXPECT_TRUE(VerifyTimeStampRespWithCert(resp, alg, digest, certs, none));
      if (certReq) {
        EXPECT_TRUE(VerifyTimeStampRespWithSource(resp, data, none));
        EXPECT_TRUE(VerifyTimeStampRespB64WithSource(*b64, data, none));
        EXPECT_EQ(parsed->GetCert().value(), RsaTsaCertB64());
      } else {
        auto noCert = parsed->GetCert();
        ASSERT_FALSE(noCert);
        EXPECT_EQ(noCert.error().What(), "时间戳中不包含证书");
      }
      auto info = parsed->GetTSTInfo();
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->GetHashAlg().value(), alg);
      auto now = std::chrono::system_clock::now();
      EXPECT_LT(std::chrono::abs(info->GenTime.ToSystemTime() - now), std::chrono::minutes(2));
    }
  }
  // The stamp of a digest verifies "twice" against the data the digest was made of.
  {
    const bool certReq = true;
    const Bytes once = crypto::Digest(crypto::Hash::SM3, data);
    auto b64 = SignTimeStampWithSource(signer, once, common::kDigestSM3, certReq).value();
    common::provider::NoneCertVerifier none;
    EXPECT_TRUE(VerifyTimeStampRespB64WithSourceTwice(b64, data, none));
    auto wrong = VerifyTimeStampRespB64WithSourceTwice(b64, Ascii("other"), none);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().What(), "时间戳原文摘要不一致");
    auto single = VerifyTimeStampRespB64WithSource(b64, data, none);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().What(), "原文摘要不一致");
  }
  for (const Bytes& request : tsa.Requests()) EXPECT_FALSE(request.empty());
}

TEST(TimeStampExchange, OwnRsaTokensPassOpenSslVerify) {
  FakeTsa tsa(Mode::Rsa);
  DefaultTimeStampSigner signer(tsa.Url());
  Files files;
  const Bytes data = Ascii("stamped by the fake");
  const std::string dataPath = files.Write("data.bin", data);
  for (common::DigestAlg alg : {common::kDigestSHA256, common::kDigestSM3}) {
    Bytes resp = FromB64(SignTimeStampWithSource(signer, data, alg, true).value());
    const std::string respPath = files.Write("resp.tsr", resp);
    const std::string query = files.Write("q.tsq", tsa.Requests().back());
    SCOPED_TRACE(OpenSslName(alg));
    ExpectOpenSslVerifies(respPath, dataPath, crypto::Digest(HashOf(alg), data), query, false);
    RecordingVerifier verifier;
    EXPECT_TRUE(VerifyTimeStampRespWithSource(resp, data, verifier));
    EXPECT_EQ(verifier.cert, RsaTsaCertB64());
    auto info = ParseTimeStampResp(resp)->GetTSTInfo().value();
    EXPECT_EQ(verifier.time, info.GenTime.ToSystemTime()) << "the verifier is asked at genTime";
  }
}

TEST(TimeStampVerify, FlippedByteInTstInfoOrImprintFails) {
  FakeTsa tsa(Mode::OpenSsl);
  DefaultTimeStampSigner signer(tsa.Url());
  const Bytes data = Ascii("flip me");
  Bytes resp = FromB64(SignTimeStampWithSource(signer, data, common::kDigestSHA256, true).value());
  auto token = middleware::pkcs7::ReadMessage(*ParseTimeStampResp(resp)->TimeStampToken).value();
  const Bytes tst = *token.signedData->content;
  auto tstAt = std::search(resp.begin(), resp.end(), tst.begin(), tst.end()) - resp.begin();
  Bytes digest = crypto::Digest(crypto::Hash::SHA256, data);
  auto imprintAt =
      std::search(resp.begin(), resp.end(), digest.begin(), digest.end()) - resp.begin();
  ASSERT_LT(size_t(tstAt), resp.size());
  ASSERT_LT(size_t(imprintAt), resp.size());
  // genTime sits near the end of the TSTInfo; the imprint's last byte inside it.
  for (size_t at : {size_t(tstAt) + tst.size() - 30, size_t(imprintAt) + digest.size() - 1}) {
    Bytes bad = resp;
    bad[at] ^= 0x01;
    common::provider::NoneCertVerifier none;
    EXPECT_FALSE(VerifyTimeStampRespWithSource(bad, data, none)) << at;
    EXPECT_FALSE(VerifyTimeStampRespWithSource(bad, std::nullopt, none)) << at;
    EXPECT_FALSE(VerifyTimeStampRespWithSourceTwice(bad, std::nullopt, none)) << at;
    EXPECT_FALSE(VerifyTimeStampRespWithCert(bad, common::kDigestSHA256, digest, "", none)) << at;
  }
}

TEST(TimeStampVerify, ImprintChecksOfEachVariant) {
  FakeTsa tsa(Mode::Rsa);
  DefaultTimeStampSigner signer(tsa.Url());
  const Bytes data = Ascii("the data");
  const Bytes digest = crypto::Digest(crypto::Hash::SHA256, data);
  Bytes resp = FromB64(SignTimeStampWithSource(signer, data, common::kDigestSHA256, true).value());
  common::provider::NoneCertVerifier none;
  struct Case {
    const char* name;
    Status got;
    std::string want;  // empty: success
  } cases[] = {
      {"with cert", VerifyTimeStampRespWithCert(resp, common::kDigestSHA256, digest, "", none), ""},
      {"other alg", VerifyTimeStampRespWithCert(resp, common::kDigestSHA1, digest, "", none),
       "摘要算法不一致"},
      {"other hash",
       VerifyTimeStampRespWithCert(resp, common::kDigestSHA256, Bytes(32, 7), "", none),
       "原文摘要不一致"},
      {"other source", VerifyTimeStampRespWithSource(resp, Ascii("else"), none), "原文摘要不一致"},
      {"empty source digested", VerifyTimeStampRespWithSource(resp, Bytes{}, none),
       "原文摘要不一致"},
      {"no source", VerifyTimeStampRespWithSource(resp, std::nullopt, none), ""},
      {"no source twice", VerifyTimeStampRespWithSourceTwice(resp, std::nullopt, none), ""},
      {"bad base64", VerifyTimeStampRespB64WithSource("%%%", data, none), "*"},
  };
  for (const Case& c : cases) {
    if (c.want.empty()) {
      EXPECT_TRUE(c.got) << c.name << ": " << c.got.error();
    } else {
      ASSERT_FALSE(c.got) << c.name;
      if (c.want != "*") {
        EXPECT_EQ(c.got.error().What(), c.want) << c.name;
      }
    }
  }
  RecordingVerifier refusing;
  refusing.answer = "证书已吊销";
  auto refused = VerifyTimeStampRespWithSource(resp, data, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "证书已吊销");
}

TEST(TimeStampResponse, StatusTableCertificatesAndDigestIdentifiers) {
  const Bytes data = Ascii("status table");
  common::provider::NoneCertVerifier none;
  auto stamp = [&](Mode mode, bool certReq = true) {
    FakeTsa tsa(mode);
    DefaultTimeStampSigner signer(tsa.Url());
    return FromB64(SignTimeStampWithSource(signer, data, common::kDigestSHA256, certReq).value());
  };

  // Status 2 with a token beside it: parsed, and refused by every reader of the token.
  Bytes rejected = stamp(Mode::Rejection);
  auto parsed = ParseTimeStampResp(rejected);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->Status.Status, 2);
  EXPECT_TRUE(parsed->TimeStampToken.has_value());
  const std::string failed = "时间戳回应状态失败";
  EXPECT_EQ(parsed->GetTSTInfo().error().What(), failed);
  EXPECT_EQ(parsed->GetCert().error().What(), failed);
  EXPECT_EQ(VerifyTimeStampRespWithSource(rejected, data, none).error().What(), failed);
  EXPECT_EQ(VerifyTimeStampRespWithSourceTwice(rejected, std::nullopt, none).error().What(),
            failed);
  EXPECT_EQ(VerifyTimeStampRespWithCert(rejected, 3, {}, "", none).error().What(), failed);

  // The status alone, without texts.
  Bytes statusOnly = stamp(Mode::StatusOnly);
  EXPECT_TRUE(ParseTimeStampResp(statusOnly)->Status.StatusString.empty());
  EXPECT_TRUE(VerifyTimeStampRespWithSource(statusOnly, data, none));

  // No certificate in the token: GetCert says so; a certificate given beside it verifies and
  // is the one the verifier sees.
  Bytes noCerts = stamp(Mode::NoCerts);
  EXPECT_EQ(ParseTimeStampResp(noCerts)->GetCert().error().What(), "时间戳中不包含证书");
  EXPECT_FALSE(VerifyTimeStampRespWithSource(noCerts, data, none));
  RecordingVerifier verifier;
  const std::string caB64 = ToB64(testing::tsa::RsaAuthority().ca.cert.der);
  EXPECT_TRUE(VerifyTimeStampRespWithSourceAndCert(noCerts, data, RsaTsaCertB64() + "", verifier));
  EXPECT_EQ(verifier.cert, RsaTsaCertB64());
  // Two certificates laid end to end: the first is handed to the verifier.
  Bytes both = testing::tsa::RsaAuthority().cert.der;
  const Bytes& ca = testing::tsa::RsaAuthority().ca.cert.der;
  both.insert(both.end(), ca.begin(), ca.end());
  EXPECT_TRUE(VerifyTimeStampRespWithSourceAndCert(noCerts, data, ToB64(both), verifier));
  EXPECT_EQ(verifier.cert, RsaTsaCertB64());
  EXPECT_FALSE(VerifyTimeStampRespWithSourceAndCert(noCerts, data, caB64, verifier))
      << "the CA did not sign the token";

  // SM3 written with seven arcs is no digest this module knows.
  Bytes sevenArc = stamp(Mode::SevenArcSm3);
  auto info = ParseTimeStampResp(sevenArc)->GetTSTInfo();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->GetHashAlg().error().What(), "不支持的算法");
  EXPECT_EQ(VerifyTimeStampRespWithSource(sevenArc, data, none).error().What(), "不支持的算法");
  EXPECT_EQ(VerifyTimeStampRespWithCert(sevenArc, 1, {}, "", none).error().What(), "不支持的算法");
  EXPECT_TRUE(VerifyTimeStampRespWithSource(sevenArc, std::nullopt, none));

  // Bytes after the response are ignored; a cut response is not read.
  Bytes trailing = statusOnly;
  trailing.push_back(0);
  EXPECT_TRUE(ParseTimeStampResp(trailing));
  EXPECT_FALSE(ParseTimeStampResp(ByteView(statusOnly).first(statusOnly.size() - 1)));
}

// SM2 tokens carry the GM/T 0010 identifiers; OpenSSL checks them piece by piece.
TEST(TimeStampVerify, Sm2TokenCheckedInPieces) {
  FakeTsa tsa(Mode::Sm2);
  DefaultTimeStampSigner signer(tsa.Url());
  const Bytes data = Ascii("sm2 stamp");
  Bytes resp = FromB64(SignTimeStampWithSource(signer, data, common::kDigestSM3, true).value());
  common::provider::NoneCertVerifier none;
  EXPECT_TRUE(VerifyTimeStampRespWithSource(resp, data, none));
  EXPECT_TRUE(VerifyTimeStampRespWithCert(resp, common::kDigestSM3,
                                          crypto::Digest(crypto::Hash::SM3, data), "", none));
  auto parsed = ParseTimeStampResp(resp).value();
  ASSERT_TRUE(parsed.TimeStampToken);
  auto msg = middleware::pkcs7::ReadMessage(*parsed.TimeStampToken).value();
  EXPECT_EQ(msg.contentType.ToText(), "1.2.156.10197.6.1.4.2.2");
  const auto& si = msg.signedData->signerInfos.at(0);
  EXPECT_EQ(si.digestAlgorithm.ToText(), "1.2.156.10197.1.401");
  EXPECT_EQ(si.digestEncryptionAlgorithm.ToText(), "1.2.156.10197.1.301.1");

  Files files;
  std::vector<Bytes> attrs;
  for (const auto& a : si.authenticatedAttributes) attrs.push_back(a.raw);
  common::der::SortSetOf(attrs);
  common::der::Writer set;
  set.Constructed(common::der::kSetTag, [&](common::der::Writer& s) {
    for (const Bytes& a : attrs) s.WriteRaw(a);
  });
  const std::string pub = files.Write("pub.pem", testing::tsa::Sm2Authority().key.publicPem);
  Ran sig =
      RunTool({"openssl", "dgst", "-sm3", "-verify", pub, "-sigopt", "distid:1234567812345678",
               "-signature", files.Write("sig.der", si.encryptedDigest),
               files.Write("attrs.der", set.Data())});
  EXPECT_TRUE(sig.ok && sig.out.find("Verified OK") != std::string::npos) << sig.out;
  // The message digest attribute is SM3 of the TSTInfo as OpenSSL computes it.
  Ran md =
      RunTool({"openssl", "dgst", "-sm3", "-r", files.Write("tst.der", *msg.signedData->content)});
  const auto* attr = middleware::pkcs7::FindAttribute(si.authenticatedAttributes,
                                                      middleware::pkcs7::oid::kMessageDigest);
  ASSERT_NE(attr, nullptr);
  common::der::Reader v(attr->values.at(0));
  EXPECT_EQ(md.out.substr(0, 64), Hex(v.ReadOctetString().value()));
  // A flipped signature byte fails.
  Bytes bad = resp;
  auto at =
      std::search(bad.begin(), bad.end(), si.encryptedDigest.begin(), si.encryptedDigest.end());
  at[10] ^= 1;
  EXPECT_FALSE(VerifyTimeStampRespWithSource(bad, data, none));
}

TEST(TimeStampExchange, ErrorPagesPoolsAndSilentAuthorities) {
  const Bytes data = Ascii("over http");
  {
    FakeTsa failing(Mode::Http500);
    DefaultTimeStampSigner signer(failing.Url());
    auto r = SignTimeStampWithSource(signer, data, common::kDigestSHA256, false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().What().find("500 Internal Server Error"), std::string::npos) << r.error();
    ASSERT_EQ(failing.Requests().size(), 1u);
  }
  {
    // The fake accepts only time-stamp queries.
    FakeTsa strict(Mode::Rsa);
    auto client = common::GetHttpClientWithUrl(nullptr, strict.Url()).value();
    common::HttpRequest req;
    req.method = "POST";
    req.url = strict.Url();
    req.headers.emplace_back("Content-Type", "application/octet-stream");
    req.body = "x";
    EXPECT_EQ(client.Do(req)->status, 415);
    EXPECT_TRUE(strict.Requests().empty());
  }
  {
    // A pool of two failing servers and a good one: every request gets its stamp.
    FakeTsa bad1(Mode::Http500), bad2(Mode::Http500), good(Mode::Rsa);
    common::sp::ServerPoolsConfig config;
    common::sp::ServerPoolConfig pool;
    pool.name = "tsa";
    pool.type = "timestamp";
    pool.policy.type = "next";
    pool.servers = {bad1.Url(), bad2.Url(), good.Url()};
    config.pools.push_back(pool);
    common::sp::SetCurrentManager(common::sp::NewServerPoolManager(config).value());
    DefaultTimeStampSigner signer("sp:tsa");
    common::provider::NoneCertVerifier none;
    int rounds = 0;
    while (rounds < 40 && (bad1.Requests().empty() || bad2.Requests().empty())) {
      ++rounds;
      auto r = SignTimeStampWithSource(signer, data, common::kDigestSHA256, true);
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(VerifyTimeStampRespB64WithSource(*r, data, none));
    }
    EXPECT_FALSE(bad1.Requests().empty());
    EXPECT_EQ(int(good.Requests().size()), rounds);
    common::sp::SetCurrentManager(nullptr);
  }
  {
    auto connect = common::HttpConnectTimeout();
    auto idle = common::HttpIdleTimeout();
    common::SetHttpTimeouts(std::chrono::seconds(1), std::chrono::seconds(1));
    FakeTsa silent(Mode::Silent);
    DefaultTimeStampSigner signer(silent.Url());
    auto start = std::chrono::steady_clock::now();
    auto r = SignTimeStampWithSource(signer, data, common::kDigestSHA256, false);
    auto took = std::chrono::steady_clock::now() - start;
    common::SetHttpTimeouts(connect, idle);
    EXPECT_FALSE(r);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    silent.Stop();
  }
}

// Answers are outside input: mangled ones are refused, never read out of bounds or taken as
// valid stamps of the data.
TEST(TimeStampResponse, MangledAnswersAreRefused) {
  const Bytes data = Ascii("mangled");
  common::provider::NoneCertVerifier none;
  std::mt19937 rng(3161);
  for (Mode mode : {Mode::Rsa, Mode::Sm2}) {
    FakeTsa tsa(mode);
    DefaultTimeStampSigner signer(tsa.Url());
    const Bytes resp =
        FromB64(SignTimeStampWithSource(signer, data, common::kDigestSM3, true).value());
    auto content = [](const Bytes& r) {
      auto token = ParseTimeStampResp(r)->TimeStampToken.value();
      return middleware::pkcs7::ReadMessage(token).value().signedData->content.value();
    };
    const Bytes tst = content(resp);
    for (int i = 0; i < 1500; ++i) {
      Bytes m = resp;
      testing::support::Mutate(m, rng, 4);
      if (auto parsed = ParseTimeStampResp(m)) {
        (void)parsed->GetTSTInfo();
        (void)parsed->GetCert();
      }
      // What still verifies differs outside the signed content only (status texts, the
      // certificate's own fields, which the certificate verifier judges).
      if (VerifyTimeStampRespWithSource(m, data, none)) {
        EXPECT_EQ(content(m), tst);
      }
    }
  }
}

}  // namespace
}  // namespace mw::timestamp
