#include "mwservice/seal/context/net/net_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "mwservice/common/sp/server_pool.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/timestamp/timestamp.h"
#include "testing/sealserver/fake_seal_server.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::seal::context::net {
namespace {

using asn1::testing::B64;
using testing::sealserver::FakeSealServer;
using testing::sealserver::Fault;

asn1::Bytes Ascii(std::string_view s) { return asn1::Bytes(s.begin(), s.end()); }

int64_t NowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

// The keys of the stand-alone fixture; their seals are kept by the fake seal server.
class NetContextTest : public stand_alone::testing::StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
    gm_ = Seal({s1_, r_}, "GM1", "合同章");
    gb_ = Seal({s1_}, "GB1", "GB章", true);
    server_.AddSeal(B64(s1_->Der()), "GM1", "合同章", gm_);
    server_.AddSeal(B64(s1_->Der()), "GB1", "GB章", gb_);
    server_.AddSeal(B64(k2s_->Der()), "K2", "个人章", Seal({k2s_}, "K2"));
    // Signatures are checked at the server's time, after the certificates were made.
    server_.SetServerTime(NowSeconds());
    SetSealCertIdPolicies({{"*", "sn"}});
  }
  void TearDown() override {
    middleware::SetLoginer(nullptr);
    common::sp::SetCurrentManager(nullptr);
    StandAloneTest::TearDown();
  }
  config::NetConfig Config() {
    config::NetConfig c;
    c.Name = "net";
    c.ServerUrl = server_.Url();
    return c;
  }
  SealItem Item(SealContext& ctx, const middleware::CertPtr& cert, const std::string& sn) {
    return SealItem{sn, "", cert, &ctx, std::nullopt};
  }
  void Independent(const std::string& sig, const asn1::Bytes& data) {
    asn1::SignatureVerifyOptions o;
    o.Data = data;
    auto st = VerifySignatureB64(sig, &o);
    EXPECT_TRUE(st) << st.error();
  }
  int64_t SignTime(const std::string& sig) {
    auto t = (*asn1::ParseSignatureB64(sig))->GetSignTime();
    return t ? std::chrono::floor<std::chrono::seconds>(t->ToSystemTime())
                   .time_since_epoch()
                   .count()
             : -1;
  }

  FakeSealServer server_;
  std::string gm_, gb_;
};

TEST_F(NetContextTest, ListsAndGetsThroughTheServer) {
  SealContextNet ctx(Config());
  auto all = ctx.ListSeal(nullptr);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> sns;
  for (const auto& i : *all)
    sns.push_back(i.SealSn + "@" + i.Cert->GetContainer()->ContainerName());
  std::sort(sns.begin(), sns.end());
  EXPECT_EQ(sns, (std::vector<std::string>{"GB1@S1", "GM1@S1", "K2@S"}));
  // One listing per signing certificate, each with its id and text.
  EXPECT_EQ(server_.Count("/interface/getSealList.do"), 4);
  for (const auto& r : server_.Requests())
    EXPECT_NE(r.target.find("certId="), std::string::npos) << r.target;
  // Without a certificate-id policy nothing can be listed.
  SetSealCertIdPolicies({});
  EXPECT_EQ(ctx.ListSeal(nullptr).error().What(), "未找到证书唯一项策略");
  SetSealCertIdPolicies({{"*", "sn"}});

  const int before = int(server_.Requests().size());
  ListSealFilter nobody{"1"};
  EXPECT_TRUE(ctx.ListSeal(&nobody)->empty());
  EXPECT_EQ(int(server_.Requests().size()), before);
  EXPECT_EQ(ctx.GetSeal(Item(ctx, s1_, "GM1")).value(), gm_);

  server_.SetFault(Fault::CodeWithMessage);
  EXPECT_EQ(ctx.ListSeal(nullptr).error().What(), "连接签章服务器错误：服务器忙");
}

TEST_F(NetContextTest, ServerTimeUnlessStampingIsAllowedAndAsked) {
  SealContextNet ctx(Config());
  const asn1::Bytes data = Ascii("the document");
  SignSealParam stamp;
  stamp.EnableTimeStamp = true;
  // The server answers one fixed time; reading the clock again could cross a second.
  const int64_t serverTime = NowSeconds() - 30;
  server_.SetServerTime(serverTime);

  // No configuration keys: the server's time, whatever the caller asks.
  auto sig = ctx.SignSealSignature(Item(ctx, s1_, "GM1"), gm_, data, &stamp, nullptr);
  ASSERT_TRUE(sig) << sig.error();
  Independent(*sig, data);
  EXPECT_EQ(SignTime(*sig), serverTime);
  EXPECT_TRUE(ctx.VerifySealSignature(*sig, data, nullptr));
  auto raw = ctx.SignSeal(Item(ctx, s1_, "GM1"), gm_, data, nullptr, nullptr);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_TRUE(raw->TimeStamp.empty());
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(raw->SignTime).time_since_epoch().count(),
            serverTime);
  EXPECT_TRUE(ctx.VerifySignSeal(*raw, data, nullptr));
  EXPECT_EQ(server_.Count("/interface/getConfig.do"), 1);  // cached after the first success

  // A fresh context with stamping allowed, the authority reached through a pool.
  testing::tsa::FakeTsa tsa(testing::tsa::Mode::Rsa);
  common::sp::ServerPoolsConfig pools;
  common::sp::ServerPoolConfig pool;
  pool.name = "tsa";
  pool.servers = {tsa.Url()};
  pool.type = "timestamp";
  pool.policy.type = "next";
  pools.pools.push_back(pool);
  common::sp::SetCurrentManager(common::sp::NewServerPoolManager(pools).value());
  server_.SetConfig({{"base.timeStamp.enable", "1"}, {"base.timeStamp.url", "sp:tsa"}});
  SealContextNet stamped(Config());
  auto plain = stamped.SignSealSignature(Item(stamped, s1_, "GB1"), gb_, data, nullptr, nullptr);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(tsa.Requests().empty());
  for (const auto& [seal, sn] : {std::pair{gm_, "GM1"}, std::pair{gb_, "GB1"}}) {
    auto s = stamped.SignSealSignature(Item(stamped, s1_, sn), seal, data, &stamp, nullptr);
    ASSERT_TRUE(s) << s.error();
    Independent(*s, data);
    EXPECT_TRUE((*asn1::ParseSignatureB64(*s))->GetTimeStamp());
  }
  EXPECT_EQ(tsa.Requests().size(), 2u);
  auto stampedRaw = stamped.SignSeal(Item(stamped, s1_, "GM1"), gm_, data, &stamp, nullptr);
  ASSERT_TRUE(stampedRaw) << stampedRaw.error();
  EXPECT_FALSE(stampedRaw->TimeStamp.empty());
  EXPECT_TRUE(stamped.VerifySignSeal(*stampedRaw, data, nullptr));

  // A digest name the system does not know fails the raw signature.
  server_.SetConfig({{"base.timeStamp.enable", "1"},
                     {"base.timeStamp.url", "sp:tsa"},
                     {"base.timeStamp.hashAlg", "whirlpool"}});
  SealContextNet badAlg(Config());
  EXPECT_FALSE(badAlg.SignSeal(Item(badAlg, s1_, "GM1"), gm_, data, &stamp, nullptr));
  // A value that is not a string fails whatever reads it.
  server_.SetConfig({{"base.timeStamp.enable", 1}});
  SealContextNet badValue(Config());
  EXPECT_FALSE(badValue.SignSealSignature(Item(badValue, s1_, "GM1"), gm_, data, nullptr, nullptr));
}

TEST_F(NetContextTest, ConfigurationIsFetchedAgainAfterAFailure) {
  SealContextNet ctx(Config());
  const asn1::Bytes data = Ascii("doc");
  server_.SetFault(Fault::NotFound);
  EXPECT_FALSE(ctx.SignSealSignature(Item(ctx, s1_, "GM1"), gm_, data, nullptr,
                                     nullptr));  // the verifiers fail too
  EXPECT_EQ(server_.Count("/interface/getConfig.do"), 0);
  // Verifiers of the request: only the configuration and the time come from the server.
  common::provider::NoneCertVerifier anyCert;
  struct AnySeal : common::provider::SealVerifier {
    Status Verify(std::string_view, common::provider::Time, std::string_view) override {
      return {};
    }
    Status VerifyBySn(std::string_view, common::provider::Time) override { return {}; }
  } anySeal;
  VerifyProviders mine{&anyCert, &anySeal};
  EXPECT_FALSE(ctx.SignSealSignature(Item(ctx, s1_, "GM1"), gm_, data, nullptr, &mine));
  EXPECT_EQ(server_.Count("/interface/getConfig.do"), 1);
  server_.SetFault(Fault::None);

  // Concurrent first uses after the failure wait for one fetch.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      EXPECT_TRUE(ctx.SignSealSignature(Item(ctx, s1_, "GM1"), gm_, data, nullptr, &mine));
    });
  for (auto& t : threads) t.join();
  auto batch =
      ctx.SignSealSignatureBatch(Item(ctx, s1_, "GM1"), gm_, {data, data}, nullptr, {true}, &mine);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(server_.Count("/interface/getConfig.do"), 2);
  EXPECT_EQ(server_.Count("/interface/verifySeal.do"), 1);  // the first call's only
}

TEST_F(NetContextTest, ProvidersOfTheServer) {
  SealContextNet ctx(Config());
  struct Case {
    int status;
    const char* error;
  };
  for (const Case& c : {Case{1, ""}, Case{2, "印章状态已冻结"}, Case{3, "印章状态已废除"},
                        Case{4, "印章状态未知"}, Case{7, "印章状态错误"}}) {
    server_.SetSealStatus("GM1", c.status);
    auto st = ctx.VerifySealBySn("GM1", {}, nullptr);
    EXPECT_EQ(st ? std::string() : st.error().What(), c.error) << c.status;
  }
  const int before = int(server_.Requests().size());
  EXPECT_FALSE(ctx.VerifySeal("bm90IGEgc2VhbA==", "", {}, nullptr));
  EXPECT_EQ(int(server_.Requests().size()), before);  // not a seal: nothing sent

  ASSERT_TRUE(ctx.VerifySeal(gb_, "", {}, nullptr));
  EXPECT_EQ(FakeSealServer::Form(server_.Requests().back().body).at("type"), "2");
  server_.SetVerdict(9, "证书已吊销");
  EXPECT_EQ(ctx.VerifyCert(B64(s1_->Der()), {}, nullptr).error().What(), "证书已吊销");
  EXPECT_EQ(ctx.SignSeal(Item(ctx, s1_, "GM1"), gm_, Ascii("d"), nullptr, nullptr).error().What(),
            "证书已吊销");
  EXPECT_FALSE(ctx.HandSign("1", {}, Ascii("d"), nullptr, nullptr));
}

}  // namespace
}  // namespace mw::seal::context::net
