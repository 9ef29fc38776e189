#pragma once
// For tests of the p11 signature and PKCS#7 methods: a soft key with an SM2 and an RSA
// container, each with a sign and an encryption certificate, logged in, and pages of one p11
// service; the key material read from the soft key's store, so that OpenSSL can check what
// the methods make.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/p11/p11_env.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"
#include "mwservice/ws/handler/p11/p11_test_support.h"
#include "softskf/store.h"

namespace mw::ws::handler::p11::testing {

using Value = json::Value;

inline constexpr char kSm2Sn[] = "5a3c01";
inline constexpr char kRsaSn[] = "7b2d02";
// A text whose GBK bytes differ from its UTF-8 ones.
inline constexpr char kChineseText[] = "中文签名原文：二〇二四年";

inline std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }
inline std::string Unb64(std::string_view text) { return common::Base64Decode(text).value_or(""); }
inline std::string Text(const softskf::Bytes& b) { return std::string(b.begin(), b.end()); }

// The GBK bytes of the text as the iconv tool writes them.
inline std::string IconvGbk(const std::string& text) {
  auto [status, out] =
      mw::testing::support::Shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t GBK");
  EXPECT_EQ(status, 0) << out;
  return out;
}

class P11SignTest : public P11KeyTest {
 protected:
  // The key k1: container S (SM2, sign serial kSm2Sn), container R (RSA, sign serial
  // kRsaSn), loaded and logged in through a first page of a p11 service whose pieces of
  // SignLargeDataB64 may hold maxPendingSize bytes.
  void Start(uint64_t maxPendingSize = kDefaultMaxPendingSize) {
    MakeP11Key(
        "a", "KeyA", "k1",
        {{"S", "p11 sm2", kSm2Sn, "p11 sm2 enc"}, {"R", "p11 rsa", kRsaSn, "p11 rsa enc", "rsa"}});
    Load();
    auto env = mwapi::NewEnvironment();
    env->p11 = std::make_shared<P11Env>(maxPendingSize);
    svc_ = std::make_unique<P11TestService>(env);
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
    ASSERT_EQ(Ask("KLDeviceLogin", {{"deviceSN", "SN-k1"}, {"pin", middleware::testing::kUserPin}}),
              R"({"ret":0})");
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    P11KeyTest::TearDown();
  }

  static std::string Ask(mw::testing::wsclient::MwPage& page, std::string_view method,
                         const Value& param) {
    auto r = page.Call(method, param.dump());
    return r ? *r : "call failed: " + r.error().message;
  }
  std::string Ask(std::string_view method, const Value& param) {
    return Ask(*page_, method, param);
  }
  // The reply of a call that must succeed.
  Value Ok(std::string_view method, const Value& param) {
    const std::string text = Ask(method, param);
    Value v = Value::parse(text, nullptr, false);
    EXPECT_TRUE(v.is_object() && v.value("ret", -1) == 0) << method << " " << param << ": " << text;
    return v.is_object() ? v : Value::object();
  }
  // The place of the sign certificate with that common name in the list a chooser is shown.
  static int SignCertPlace(const std::string& cn) {
    auto certs = middleware::GetCerts(middleware::CertKindSign);
    for (size_t i = 0; i < certs.size(); ++i) {
      if (Cn(certs[i]) == cn) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no sign certificate " << cn;
    return -1;
  }
  // Makes that sign certificate the kept one, as a page does by index.
  void KeepSignCertNamed(const std::string& cn) {
    Ok("GetSignCert", {{"index", SignCertPlace(cn)}});
  }

  // The container as the soft key's store holds it.
  static softskf::ContainerEntry Container(const std::string& name) {
    auto dev = softskf::LoadDevice(middleware::testing::StoreOf("a"), "k1");
    EXPECT_TRUE(dev);
    auto* c = dev ? dev->FindApp(kP11App)->FindContainer(name) : nullptr;
    EXPECT_TRUE(c) << name;
    return c ? *c : softskf::ContainerEntry{};
  }
  // The lower-case serial of the container's encryption certificate, as OpenSSL reads it.
  static std::string EncSn(const std::string& container) {
    return common::AsciiLower(OpenSslSerial(B64(Text(Container(container).encCert))));
  }
  // A file of the test's folder with the content; its path.
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = middleware::testing::Root() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::unique_ptr<P11TestService> svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

}  // namespace mw::ws::handler::p11::testing
