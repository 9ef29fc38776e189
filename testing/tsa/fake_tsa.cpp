#include "testing/tsa/fake_tsa.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mwservice/common/der/der.h"
#include "mwservice/crypto/crypto.h"
#include "platform/process.h"
#include "testing/support/temp_dirs.h"

namespace mw::testing::tsa {

namespace der = mw::common::der;
using mw::Fail;
using mw::Result;

namespace {

const der::Oid kSignedData = der::Oid::Literal("1.2.840.113549.1.7.2");
const der::Oid kSignedDataGm = der::Oid::Literal("1.2.156.10197.6.1.4.2.2");
const der::Oid kDataGm = der::Oid::Literal("1.2.156.10197.6.1.4.2.1");
const der::Oid kTstInfo = der::Oid::Literal("1.2.840.113549.1.9.16.1.4");
const der::Oid kContentType = der::Oid::Literal("1.2.840.113549.1.9.3");
const der::Oid kMessageDigest = der::Oid::Literal("1.2.840.113549.1.9.4");
const der::Oid kSigningTime = der::Oid::Literal("1.2.840.113549.1.9.5");
const der::Oid kSigningCertV2 = der::Oid::Literal("1.2.840.113549.1.9.16.2.47");
const der::Oid kSha256 = der::Oid::Literal("2.16.840.1.101.3.4.2.1");
const der::Oid kSha256WithRsa = der::Oid::Literal("1.2.840.113549.1.1.11");
const der::Oid kSm3 = der::Oid::Literal("1.2.156.10197.1.401");
const der::Oid kSm2Sign = der::Oid::Literal("1.2.156.10197.1.301.1");
const der::Oid kPolicy = der::Oid::Literal("1.2.3.4.1");

std::atomic<int64_t> g_serial{1};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A folder of its own, removed when the process ends.
std::string MakeDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      mw::testing::support::MakeTempDir(std::string(tmp && *tmp ? tmp : "/tmp"), "/mwtsa-");
  Check(!dir.empty(), "mkdtemp");
  return dir;
}

Authority MakeAuthority(softskf::certgen::KeyType type) {
  Authority a;
  a.ca = softskf::certgen::MakeCa(type, {{"C", "CN"}, {"O", "测试"}, {"CN", "test time-stamp CA"}})
             .value();
  a.key = softskf::certgen::GenerateKey(type).value();
  softskf::certgen::CertSpec spec;
  spec.subject = {{"C", "CN"}, {"O", "测试"}, {"CN", "test time-stamp authority"}};
  spec.publicPem = a.key.publicPem;
  spec.keyUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
  // extKeyUsage: timeStamping, critical, as a time-stamping certificate must have it.
  spec.extensions.push_back(
      {"2.5.29.37",
       true,
       {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08}});
  a.cert = softskf::certgen::Issue(a.ca, spec).value();
  a.dir = MakeDir();
  a.caPemPath = a.dir + "/ca.pem";
  a.certPemPath = a.dir + "/tsa.pem";
  a.keyPemPath = a.dir + "/tsa.key";
  Check(softskf::certgen::WriteFile(a.caPemPath, a.ca.cert.Pem()).has_value(), "write ca");
  Check(softskf::certgen::WriteFile(a.certPemPath, a.cert.Pem()).has_value(), "write cert");
  Check(softskf::certgen::WriteFile(a.keyPemPath, a.key.privatePem).has_value(), "write key");
  return a;
}

struct ParsedRequest {
  Bytes imprint;  // the MessageImprint as received
  der::Oid hashOid;
  Bytes hash;
  std::optional<der::Integer> nonce;
  bool certReq = false;
};

Result<ParsedRequest> ParseRequest(const Bytes& request) {
  der::Reader top(request);
  auto seq = top.Sequence();
  if (!seq) return mw::Fail(seq.error());
  ParsedRequest p;
  auto version = seq->ReadInt64();
  if (!version || *version != 1) return Fail("bad version");
  MW_TRY_ASSIGN(auto&& imprint, seq->Next(der::kSequenceTag));
  p.imprint = imprint.RawBytes();
  auto in = seq->Into(imprint);
  MW_TRY_ASSIGN(auto&& alg, in->Sequence());
  MW_TRY_ASSIGN(auto&& oid, alg.ReadOid());
  p.hashOid = oid;
  MW_TRY_ASSIGN(auto&& hash, in->ReadOctetString());
  p.hash = hash;
  if (seq->NextIs(der::Tag::Univ(der::kObjectIdentifier))) seq->Next();
  if (seq->NextIs(der::Tag::Univ(der::kInteger))) p.nonce = seq->ReadInteger().value();
  if (seq->NextIs(der::Tag::Univ(der::kBoolean))) p.certReq = seq->ReadBoolean().value();
  return p;
}

Bytes Attr(const der::Oid& type, const std::function<void(der::Writer&)>& value) {
  der::Writer w;
  w.Sequence([&](der::Writer& s) {
    s.WriteOid(type);
    s.SetOf([&](der::Writer& set) { value(set); });
  });
  return w.Data();
}

void AlgorithmId(der::Writer& w, const der::Oid& oid) {
  w.Sequence([&](der::Writer& a) {
    a.WriteOid(oid);
    a.WriteNull();
  });
}

Result<Bytes> Token(const Bytes& tst, const TokenOptions& o, bool withCert) {
  const Authority& a = o.sm2 ? Sm2Authority() : RsaAuthority();
  const auto hash = o.sm2 ? mw::crypto::Hash::SM3 : mw::crypto::Hash::SHA256;
  const der::Oid& digestOid = o.sm2 ? kSm3 : kSha256;
  const der::Oid& contentOid = o.sm2 ? kDataGm : kTstInfo;
  std::vector<Bytes> attrs;
  attrs.push_back(Attr(kContentType, [&](der::Writer& v) { v.WriteOid(contentOid); }));
  attrs.push_back(Attr(kSigningTime,
                       [&](der::Writer& v) { v.WriteTime(der::Time::FromSystemTime(o.genTime)); }));
  attrs.push_back(Attr(kMessageDigest,
                       [&](der::Writer& v) { v.WriteOctetString(mw::crypto::Digest(hash, tst)); }));
  if (!o.sm2) {
    // The ESS signing-certificate attribute (v2, SHA-256 of the certificate).
    attrs.push_back(Attr(kSigningCertV2, [&](der::Writer& v) {
      v.Sequence([&](der::Writer& sc) {
        sc.Sequence([&](der::Writer& ids) {
          ids.Sequence([&](der::Writer& id) {
            id.WriteOctetString(mw::crypto::Digest(mw::crypto::Hash::SHA256, a.cert.der));
          });
        });
      });
    }));
  }
  der::Writer set;
  set.SetOf([&](der::Writer& s) {
    for (const Bytes& at : attrs) s.WriteRaw(at);
  });
  auto sig = o.sm2 ? softskf::certgen::SignData(a.key, set.Data())
                   : softskf::certgen::SignData(a.key, set.Data(), "SHA256");
  MW_TRY(sig);

  // The issuer and serial of the authority's certificate.
  der::Reader cr(a.cert.der);
  auto certSeq = cr.Sequence().value();
  auto tbs = certSeq.Sequence().value();
  if (tbs.NextIs(der::Tag::Context(0, true))) tbs.Next();
  auto serial = tbs.Next().value();
  tbs.Next();  // signature algorithm
  auto issuer = tbs.Next().value();

  der::Writer w;
  w.Sequence([&](der::Writer& ci) {
    ci.WriteOid(o.sm2 ? kSignedDataGm : kSignedData);
    ci.Explicit(0, [&](der::Writer& e) {
      e.Sequence([&](der::Writer& sd) {
        sd.WriteInteger(o.sm2 ? 1 : 3);
        sd.SetOf([&](der::Writer& algs) { AlgorithmId(algs, digestOid); });
        sd.Sequence([&](der::Writer& eci) {
          eci.WriteOid(contentOid);
          eci.Explicit(0, [&](der::Writer& c) { c.WriteOctetString(tst); });
        });
        if (withCert) {
          sd.Constructed(der::Tag::Context(0, true),
                         [&](der::Writer& certs) { certs.WriteRaw(a.cert.der); });
        }
        sd.SetOf([&](der::Writer& signers) {
          signers.Sequence([&](der::Writer& si) {
            si.WriteInteger(1);
            si.Sequence([&](der::Writer& ias) {
              ias.WriteRaw(issuer.raw);
              ias.WriteRaw(serial.raw);
            });
            AlgorithmId(si, digestOid);
            si.SetOf(der::Tag::Context(0, true), [&](der::Writer& s) {
              for (const Bytes& at : attrs) s.WriteRaw(at);
            });
            AlgorithmId(si, o.sm2 ? kSm2Sign : kSha256WithRsa);
            si.WriteOctetString(*sig);
          });
        });
      });
    });
  });
  return std::move(w).Finish();
}

}  // namespace

const Authority& RsaAuthority() {
  static const Authority a = MakeAuthority(softskf::certgen::KeyType::RSA);
  return a;
}

const Authority& Sm2Authority() {
  static const Authority a = MakeAuthority(softskf::certgen::KeyType::SM2);
  return a;
}

Result<Bytes> MakeResponse(const Bytes& request, const TokenOptions& o) {
  MW_TRY_ASSIGN(auto&& req, ParseRequest(request));
  der::Writer tst;
  tst.Sequence([&](der::Writer& t) {
    t.WriteInteger(1);
    t.WriteOid(kPolicy);
    if (o.imprintOid.empty()) {
      t.WriteRaw(req.imprint);
    } else {
      t.Sequence([&](der::Writer& m) {
        AlgorithmId(m, der::Oid::Literal(o.imprintOid));
        m.WriteOctetString(req.hash);
      });
    }
    t.WriteInteger(g_serial++);
    t.WriteTime(der::kGeneralizedTime, der::Time::FromSystemTime(o.genTime));
    if (req.nonce) t.WriteInteger(*req.nonce);
  });
  MW_TRY_ASSIGN(auto&& token, Token(tst.Data(), o, o.withCert.value_or(req.certReq)));
  der::Writer w;
  w.Sequence([&](der::Writer& resp) {
    resp.Sequence([&](der::Writer& status) {
      status.WriteInteger(o.status);
      if (o.statusText) {
        status.Sequence([&](der::Writer& texts) {
          texts.WriteText(der::kUtf8String, o.status == 2 ? "rejected" : "Operation Okay");
        });
      }
    });
    resp.WriteRaw(token);
  });
  return std::move(w).Finish();
}

FakeTsa::FakeTsa(Mode mode) : mode_(mode) {
  if (mode_ == Mode::OpenSsl) {
    const Authority& a = RsaAuthority();
    std::string dir = MakeDir();
    Check(softskf::certgen::WriteFile(dir + "/serial", std::string_view("01\n")).has_value(),
          "serial");
    opensslConfig_ = dir + "/tsa.cnf";
    std::string cnf =
        "[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\n"
        "serial = " +
        dir +
        "/serial\n"
        "signer_cert = " +
        a.certPemPath +
        "\n"
        "signer_key = " +
        a.keyPemPath +
        "\n"
        "signer_digest = sha256\n"
        "default_policy = 1.2.3.4.1\n"
        "digests = md5, sha1, sha256, sm3\n"
        "accuracy = secs:1\n"
        "ordering = no\n"
        "tsa_name = no\n"
        "ess_cert_id_chain = no\n"
        "ess_cert_id_alg = sha256\n";
    Check(softskf::certgen::WriteFile(opensslConfig_, cnf).has_value(), "config");
  }
  server_ = std::make_unique<httpserver::HttpServer>(
      [this](const httpserver::Request& r) { return Handle(r); });
}

FakeTsa::~FakeTsa() { server_->Stop(); }

std::vector<Bytes> FakeTsa::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void FakeTsa::SetGenTime(std::chrono::system_clock::time_point t) {
  std::lock_guard lk(mu_);
  genTime_ = t;
}

Result<Bytes> FakeTsa::RunOpenSsl(const Bytes& request) {
  std::lock_guard lk(opensslMu_);
  std::string dir = std::filesystem::path(opensslConfig_).parent_path();
  std::string query = dir + "/query.tsq";
  std::string reply = dir + "/reply.tsr";
  MW_TRY(softskf::certgen::WriteFile(query, request));
  std::filesystem::remove(reply);
  platform::ProcessSpec spec;
  spec.program = "openssl";
  spec.argv = {"openssl",    "ts",  "-reply", "-config", opensslConfig_,
               "-queryfile", query, "-out",   reply};
  spec.closeStdin = true;
  std::string errors;
  spec.stderrSink.onData = [&](std::string_view s) {
    errors.append(s);
    return true;
  };
  auto p = platform::Process::Start(spec);
  if (!p) return Fail("openssl: " + p.error());
  if (auto w = (*p)->Wait(std::chrono::seconds(30)); !w)
    return Fail("openssl: " + w.error() + ": " + errors);
  std::ifstream in(reply, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

httpserver::Response FakeTsa::Handle(const httpserver::Request& req) {
  httpserver::Response resp;
  if (req.method != "POST") {
    resp.status = 405;
    return resp;
  }
  if (req.Header("Content-Type") != "application/timestamp-query") {
    resp.status = 415;
    return resp;
  }
  Bytes body(req.body.begin(), req.body.end());
  std::optional<std::chrono::system_clock::time_point> genTime;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(body);
    genTime = genTime_;
  }
  if (mode_ == Mode::Silent) {
    server_->WaitForStop(std::chrono::minutes(5));
    resp.dropConnection = true;
    return resp;
  }
  if (mode_ == Mode::Http500) {
    resp.status = 500;
    resp.headers.emplace_back("Content-Type", "text/html");
    resp.body = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    return resp;
  }
  Result<Bytes> answer;
  if (mode_ == Mode::OpenSsl) {
    answer = RunOpenSsl(body);
  } else {
    TokenOptions o;
    o.sm2 = mode_ == Mode::Sm2;
    if (mode_ == Mode::Rejection) o.status = 2;
    if (mode_ == Mode::StatusOnly) o.statusText = false;
    if (mode_ == Mode::NoCerts) o.withCert = false;
    if (mode_ == Mode::SevenArcSm3) o.imprintOid = "1.2.156.10197.1.401.1";
    if (genTime) o.genTime = *genTime;
    answer = MakeResponse(body, o);
  }
  if (!answer) {
    resp.status = 400;
    resp.body = answer.error().What();
    return resp;
  }
  resp.headers.emplace_back("Content-Type", "application/timestamp-reply");
  resp.body.assign(answer->begin(), answer->end());
  return resp;
}

}  // namespace mw::testing::tsa
