#include "mwservice/seal/context/stand_alone/local_providers.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/timestamp/timestamp.h"
#include "softskf/certgen/certgen.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::seal::context::stand_alone {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

softskf::certgen::Ca SubCa(const softskf::certgen::Ca& parent) {
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "Sub CA"}};
  spec.publicPem = key->publicPem;
  spec.keyUsage = softskf::certgen::kKeyCertSign | softskf::certgen::kCrlSign;
  spec.extensions.push_back({"2.5.29.19", true, {0x30, 0x03, 0x01, 0x01, 0xFF}});
  // A key identifier, which the certificates it issues name.
  spec.extensions.push_back({"2.5.29.14", false, {0x04, 0x04, 1, 2, 3, 4}});
  auto cert = softskf::certgen::Issue(parent, spec);
  EXPECT_TRUE(cert) << cert.error().message;
  return {*key, cert.value()};
}

std::string Leaf(const softskf::certgen::Ca& ca) {
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "user"}};
  spec.publicPem = key->publicPem;
  auto cert = softskf::certgen::Issue(ca, spec);
  EXPECT_TRUE(cert) << cert.error().message;
  return B64(cert.value().der);
}

TEST(CertVerifyLocal, ChainsAndTheValidityBounds) {
  const auto root = *softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Root"}});
  const auto sub = SubCa(root);
  const auto other = *softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Other"}});
  const std::string user = Leaf(sub), rootB64 = B64(root.cert.der), subB64 = B64(sub.cert.der);
  const auto parsed = middleware::ParseCertificateB64(user);
  ASSERT_TRUE(parsed);
  const auto notAfter = Clock::time_point(seconds(parsed->Parsed().notAfter));
  const auto notBefore = Clock::time_point(seconds(parsed->Parsed().notBefore));
  const std::string kNotCA = "用户的证书不是有效CA签发的证书";

  struct Case {
    const char* what;
    middleware::CertChains chains;
    std::string cert;
    Clock::time_point at;
    std::string error;
  };
  const Case cases[] = {
      {"root and sub", {{rootB64, subB64}}, user, Clock::now(), ""},
      {"at notAfter exactly", {{rootB64, subB64}}, user, notAfter, ""},
      {"at notBefore exactly", {}, user, notBefore, ""},
      {"a second after", {}, user, notAfter + seconds(1), "证书已过期"},
      {"a second before", {}, user, notBefore - seconds(1), "证书还未生效"},
      {"malformed chain, then a good one", {{"AAAA"}, {rootB64, subB64}}, user, Clock::now(), ""},
      {"another CA", {{B64(other.cert.der)}}, user, Clock::now(), kNotCA},
      {"empty chain: a self-signed CA", {{}}, rootB64, Clock::now(), ""},
      {"empty chain: a user", {{}}, user, Clock::now(), kNotCA},
  };
  for (const Case& c : cases) {
    auto st = CertVerifyLocal(c.chains).Verify(c.cert, c.at);
    EXPECT_EQ(st ? "" : st.error().message, c.error) << c.what;
  }
  EXPECT_FALSE(CertVerifyLocal().Verify("not base64", Clock::now()));
}

// Without a server there is no list of revoked seals: a stand-alone signature's check relies on
// the check by serial passing, and on the check of the seal itself still failing a bad one.
TEST(SealVerifyLocal, BySnAlwaysPasses) {
  CertVerifyLocal certs;
  SealVerifyLocal v(&certs);
  EXPECT_TRUE(v.VerifyBySn("anything", Clock::now()));
  EXPECT_FALSE(v.Verify("AAAA", Clock::now(), ""));
}

TEST(TimeStampSignerStandAlone, TheImprint) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  const Bytes data = {'d', 'o', 'c'};
  auto sm3 = [](const Bytes& b) { return crypto::Digest(crypto::Hash::SM3, b); };
  struct Case {
    const char* what;
    common::provider::TimeStampRequestData request;
    bool hashFirst;
    Bytes imprint;
  };
  const Case cases[] = {
      {"data", {data, {}, common::kDigestSM3}, false, sm3(data)},
      {"data digested first", {data, {}, common::kDigestSM3}, true, sm3(sm3(data))},
      {"only a digest", {{}, sm3(data), common::kDigestSM3}, true, sm3(sm3(data))},
      // An empty document is data, not a missing one: its digest is stamped, not the digest's.
      {"empty data", {Bytes{}, sm3(data), common::kDigestSM3}, true, sm3(sm3(Bytes{}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b64 = TimeStampSignerStandAlone(tsa.Url(), c.hashFirst).Sign(c.request);
    ASSERT_TRUE(b64) << b64.error();
    auto info = timestamp::ParseTimeStampRespB64(*b64)->GetTSTInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Imprint.HashedMessage, c.imprint);
  }
  EXPECT_FALSE(TimeStampSignerStandAlone(tsa.Url(), true).Sign({data, {}, 9}));
}

}  // namespace
}  // namespace mw::seal::context::stand_alone
