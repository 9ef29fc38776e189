#include "mwservice/seal/context/seal_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "mwservice/seal/context/seal_env_test_support.h"
#include "softskf/certgen/certgen.h"

namespace mw::seal::context {
namespace {

asn1::Bytes Item(int i) {
  return asn1::Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}
int Index(const asn1::Bytes& b) { return b[0] << 8 | b[1]; }

// Counts calls and the most items in flight at once; fails the items it is told to.
struct CountingSigner {
  std::set<int> failing;
  std::atomic<int> calls{0}, inFlight{0}, most{0};
  std::chrono::microseconds hold{0};

  Result<std::string> operator()(const asn1::Bytes& data) {
    ++calls;
    int now = ++inFlight;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    if (hold.count()) std::this_thread::sleep_for(hold);
    --inFlight;
    int i = Index(data);
    if (failing.count(i)) return Fail("item " + std::to_string(i));
    return "sig" + std::to_string(i);
  }
};

TEST(Runner, FirstErrorInInputOrderAndWhichItemsRun) {
  struct Case {
    bool threads;
    int items;
    std::set<int> failing;
    const char* error;  // nullptr: success
    int calls;
  };
  const Case cases[] = {
      {false, 5, {1, 3}, "item 1", 2},  // stops at the first failure
      {true, 5, {1, 3}, "item 1", 5},   // runs them all, reports the earlier
      {true, 5, {3, 1}, "item 1", 5},  {false, 0, {}, nullptr, 0},  {true, 0, {}, nullptr, 0},
      {false, 4, {}, nullptr, 4},      {true, 40, {}, nullptr, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " " + std::to_string(c.items));
    CountingSigner signer;
    signer.failing = c.failing;
    signer.hold = std::chrono::microseconds(200);
    Runner r;
    r.EnableThreads = c.threads;
    r.SignSealSignature = [&](const asn1::Bytes& d) { return signer(d); };
    std::vector<asn1::Bytes> datas;
    for (int i = 0; i < c.items; ++i) datas.push_back(Item(i));
    auto out = r.RunSignSealSignature(datas);
    EXPECT_EQ(signer.calls, c.calls);
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), static_cast<size_t>(c.items));
    for (int i = 0; i < c.items; ++i) EXPECT_EQ((*out)[i], "sig" + std::to_string(i));
  }
}

TEST(Runner, ALargeBatchIsBoundedByThePool) {
  ScopedSealEnv seals;
  CountingSigner signer;
  signer.hold = std::chrono::microseconds(300);
  Runner r;
  r.EnableThreads = true;
  r.SignSeal = [&](const asn1::Bytes& d) -> Result<SignSealResult> {
    MW_TRY_ASSIGN(auto&& s, signer(d));
    SignSealResult res;
    res.Signature = s;
    return res;
  };
  std::vector<asn1::Bytes> datas;
  for (int i = 0; i < 2000; ++i) datas.push_back(Item(i));
  auto out = r.RunSignSeal(datas);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2000u);
  EXPECT_EQ((*out)[1999].Signature, "sig1999");
  EXPECT_EQ(signer.calls, 2000);
  EXPECT_LE(signer.most, kDefaultBatchParallel);
  EXPECT_GT(signer.most, 1) << "items ran one at a time";

  SetBatchParallel(3);
  CountingSigner three;
  three.hold = std::chrono::microseconds(300);
  r.SignSeal = [&](const asn1::Bytes& d) -> Result<SignSealResult> {
    MW_TRY(three(d));
    return SignSealResult{};
  };
  EXPECT_TRUE(r.RunSignSeal(datas));
  SetBatchParallel(0);
  EXPECT_LE(three.most, 3);
  EXPECT_EQ(BatchParallel(), kDefaultBatchParallel);
}

TEST(SealPlugInfo, TextForm) {
  auto p = ParseSealPlugInfo(SealPluginInfo{"oesv4", "main"}.String());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Type, "oesv4");
  EXPECT_EQ(p->Name, "main");
  p = ParseSealPlugInfo(":rest");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Type, "");
  EXPECT_EQ(p->Name, "rest");
  for (const char* bad : {"a:b:c", "none", ""}) {
    auto e = ParseSealPlugInfo(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message, "插件信息格式不正确");
  }
}

middleware::Certificate CertOf(softskf::certgen::KeyType type) {
  auto ca = softskf::certgen::MakeCa(type, {{"CN", "alg"}});
  EXPECT_TRUE(ca) << ca.error();
  auto c = middleware::ParseCertificate(ca->cert.der);
  EXPECT_TRUE(c) << c.error();
  return *c;
}

TEST(SealAlgorithms, KeyDefaultsAndNamesInAnyCase) {
  const auto sm2 = CertOf(softskf::certgen::KeyType::SM2);
  const auto rsa = CertOf(softskf::certgen::KeyType::RSA);
  EXPECT_EQ(*GetSignAlg(sm2, nullptr), common::kSignSM3_SM2);
  EXPECT_EQ(*GetSignAlg(rsa, nullptr), common::kSignSHA256_RSA);
  EXPECT_EQ(*GetDigestAlg(sm2, nullptr), common::kDigestSM3);
  EXPECT_EQ(*GetDigestAlg(rsa, nullptr), common::kDigestSHA256);
  SignSealParam empty;
  EXPECT_EQ(*GetSignAlg(rsa, &empty), common::kSignSHA256_RSA);

  SignSealParam p;
  p.SignAlg = "sha1_rsa";
  p.HashAlg = "md5";
  EXPECT_EQ(*GetSignAlg(rsa, &p), common::kSignSHA1_RSA);
  EXPECT_EQ(*GetDigestAlg(sm2, &p), common::kDigestMD5);

  p.SignAlg = "sm2";
  p.HashAlg = "sha512";
  auto s = GetSignAlg(sm2, &p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "不支持的签名算法：SM2");
  auto d = GetDigestAlg(sm2, &p);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "不支持的摘要算法：SHA512");
}

TEST(SealItemLogin, NeedsAKeyCertificateAndAHook) {
  ScopedSealEnv seals;
  SealItem item;
  item.SealSn = "S1";
  EXPECT_FALSE(item.Login("12345678"));
  auto e = item.UILogin();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, 0xE00C1001u) << "no hook installed";

  struct Counting : SealLoginer {
    int calls = 0;
    Status Login(const SealItem&) override {
      ++calls;
      return {};
    }
  };
  auto hook = std::make_shared<Counting>();
  SetSealLoginer(hook);
  e = item.UILogin();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, NoKeyCertError(item).message);
  EXPECT_EQ(hook->calls, 0) << "the hook never sees an item without a certificate";
}

}  // namespace
}  // namespace mw::seal::context
