#pragma once
// What the stand-alone seal tests share: two soft keys ("k1" in skf/a with two SM2 signing
// certificates "S1", "S2" and an RSA one "R" in one application; "k2" in skf/b with one SM2
// certificate), logged in, and seals made for their certificates by the test seal maker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "mwservice/seal/context/seal_env_test_support.h"
#include "testing/sealmaker/sealmaker.h"

namespace mw::seal::context::stand_alone::testing {

class StandAloneTest : public middleware::testing::ContentTest {
 protected:
  // Hooks and policies a case sets end with it.
  ScopedSealEnv sealEnv_;

  void SetUp() override {
    ContentTest::SetUp();
    using middleware::testing::ContainerSpec;
    using middleware::testing::Sm2;
    KeyWith("a", "k1", {Sm2("S1"), Sm2("S2"), ContainerSpec("R", softskf::certgen::KeyType::RSA)});
    KeyWith("b", "k2", {Sm2("S")});
    Load();
    k1_ = Find("k1");
    k2_ = Find("k2");
    ASSERT_TRUE(k1_ && k2_);
    app1_ = LoggedIn(k1_);
    app2_ = LoggedIn(k2_);
    ASSERT_TRUE(app1_ && app2_);
    for (const auto& c : middleware::GetCerts(middleware::CertKindSign)) {
      const std::string name = c->GetContainer()->ContainerName();
      (c->GetDevice()->SkfDevName() == "k2" ? k2s_
       : name == "S1"                       ? s1_
       : name == "S2"                       ? s2_
                                            : r_) = c;
    }
    ASSERT_TRUE(s1_ && s2_ && r_ && k2s_);
  }

  // A seal of the maker for the certificates, with that identifier and name.
  std::string Seal(const std::vector<middleware::CertPtr>& certs, const std::string& esId,
                   const std::string& name = "测试专用章", bool gb = false,
                   common::der::Time end = asn1::testing::T(2049, 1, 1, 0, 0, 0)) {
    const auto& pki = asn1::testing::Pki::Get();
    mw::testing::sealmaker::SealSpec s;
    s.gb = gb;
    s.version = gb ? 4 : 1;
    s.esId = esId;
    s.name = name;
    for (const auto& c : certs) s.certs.push_back(c->Raw());
    s.makerCert = pki.maker;
    // Made after the maker's certificate, which is checked at that time.
    s.create = common::der::Time::FromSystemTime(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    s.start = asn1::testing::T(2020, 1, 1, 0, 0, 0);
    s.end = end;
    return asn1::testing::B64(mw::testing::sealmaker::Make(s, [&](const asn1::testing::Bytes& tbs) {
      return dir_.Sign(pki.makerKey, tbs, "1234567812345678");
    }));
  }

  std::string FileText(middleware::App& app, const std::string& name) {
    auto b = middleware::ReadFile(app, name);
    return b ? std::string(b->begin(), b->end()) : "<" + b.error().message + ">";
  }
  bool Has(middleware::App& app, const std::string& name) {
    auto e = middleware::ExistFile(app, name);
    return e && *e;
  }

  // The signatures the two keys made since the last call.
  int KeySignatures() {
    const std::string j = Journal("a") + Journal("b");
    int n = 0;
    for (size_t at = j.find("SignData"); at != std::string::npos; at = j.find("SignData", at + 1))
      ++n;
    return n;
  }

  asn1::testing::Scratch dir_;
  middleware::DevicePtr k1_, k2_;
  middleware::AppPtr app1_, app2_;
  middleware::CertPtr s1_, s2_, r_, k2s_;
};

}  // namespace mw::seal::context::stand_alone::testing
