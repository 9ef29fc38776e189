// Server-authorised format and unblock over a real websocket connection, on two soft keys
// "k1" (folder "a") and "k2" (folder "b"). The test plays the administration server: it opens
// the sealed request and seals its answer with OpenSSL's SM4-CBC.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/mwapi/admin.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "softskf/store.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using json::Value;
using mw::testing::wsclient::MwPage;
using mw::ws::handler::mwapi::testing::MwTestService;

const std::string kPanic = R"({"ret":-535822329,"msg":"执行请求出现异常"})";
const std::string kAuthFailed = R"({"ret":-1,"msg":"认证失败"})";
const std::string kSealKeyHex = "8a1c44f0d9e2b37c5a60e1f2c3d4b5a6";
const std::string kSealIvHex = "00112233445566778899aabbccddeeff";
constexpr char kAdminPin[] = "87654321";  // the soft keys' administrator PIN

std::string FromHex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2)
    out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// OpenSSL's SM4-CBC under the sealing key and IV; without padding when `pad` is off.
std::string Sm4(bool encrypt, std::string_view data, bool pad = true) {
  const std::string key = FromHex(kSealKeyHex), iv = FromHex(kSealIvHex);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EXPECT_EQ(EVP_CipherInit_ex(c, EVP_sm4_cbc(), nullptr, u(key), u(iv), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_EQ(EVP_CipherUpdate(c, o, &n, u(data), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(c, o + n, &m), 1);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

std::string Seal(const Value& answer) { return common::Base64Encode(Sm4(true, answer.dump())); }

class MwAdmin : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    KeyWith("a", "k1", {Sm2("S")});
    KeyWith("b", "k2", {Sm2("S")});
    Load();
    p11::ClearResetSelectCertForTesting();
    p11::AddResetSelectCert([this] { ++resets_; });
    Serve(SealWith(false));
    Events();
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    p11::ClearResetSelectCertForTesting();
    ContentTest::TearDown();
  }
  static AdminSettings SealWith(bool authOff) { return {kSealKeyHex, kSealIvHex, authOff}; }
  // The service again on the same environment (the pending request stays), with these
  // settings: settings are set before a service serves.
  void Serve(AdminSettings s) {
    page_.reset();
    svc_.reset();
    env_->mw->admin = std::move(s);
    svc_.emplace(service::ServiceId::Mw, env_);
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
  }

  std::string CallText(std::string_view method, const Value& param) {
    auto r = page_->Call(method, param.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  Value Call(std::string_view method, const Value& param) {
    return Value::parse(CallText(method, param), nullptr, false);
  }
  std::string Dev(const std::string& name) { return Find(name)->GetDeviceId(); }
  CertPtr SignCert(const std::string& dev) {
    for (const auto& c : GetCerts(CertKindSign)) {
      if (c->GetDevice()->SkfDevName() == dev) return c;
    }
    ADD_FAILURE() << dev;
    return nullptr;
  }
  static std::string Sn(const CertPtr& c) { return c->Parsed().serialDecimal; }

  // AuthBegin and the request as the server opens it.
  Value Begin(const Value& param) {
    auto r = Call("AuthBegin", param);
    EXPECT_EQ(r["ret"], 0) << r.dump();
    auto raw = common::Base64Decode(r.value("data", ""));
    EXPECT_TRUE(raw);
    lastOpened_ = Sm4(false, raw ? *raw : "");
    return Value::parse(lastOpened_, nullptr, false);
  }
  // The server's answer to a request: the echo, a result and maybe an administrator PIN.
  static Value AnswerTo(const Value& req, int result = 0, const std::string& adminPin = "") {
    return {
        {"requestId", req["requestId"]}, {"random", req["random"]}, {"deviceId", req["deviceId"]},
        {"signCert", req["signCert"]},   {"result", result},        {"message", result ? "x" : ""},
        {"adminPassword", adminPin}};
  }

  AppPtr OnlyApp(const std::string& dev) {
    auto apps = Find(dev)->GetApps();
    EXPECT_EQ(apps.size(), 1u);
    return apps.empty() ? nullptr : apps[0];
  }
  static bool Verifies(const AppPtr& app, uint32_t type, const std::string& pin) {
    return app->GetDevice()->Driver()->VerifyPIN(app->HApp(), type, pin).Err.has_value();
  }
  static uint32_t MaxRetry(const AppPtr& app) {
    auto info = GetPinInfo(*app);
    EXPECT_TRUE(info);
    return info ? info->MaxRetryCount : 0;
  }
  size_t Formats() {
    size_t n = 0;
    for (const auto& e : Events()) n += e.type == EventUser && e.name == "format";
    return n;
  }

  int resets_ = 0;
  std::string lastOpened_;
  std::shared_ptr<Environment> env_ = NewEnvironment();
  std::optional<MwTestService> svc_;
  std::unique_ptr<MwPage> page_;
};

TEST_F(MwAdmin, BeginSealsTheRequestAndAnAnswerFormatsOnce) {
  auto req = Begin({{"requestId", "r1"}, {"deviceId", Dev("k1")}, {"appName", "page"}});
  ASSERT_TRUE(req.is_object()) << req.dump();
  // The server reads the members in this order.
  const std::string text = lastOpened_;
  size_t at = 0;
  for (const char* key :
       {"requestId", "random", "deviceId", "signCert", "deviceSn", "deviceName", "appName"}) {
    size_t next = text.find(std::string("\"") + key + "\"");
    EXPECT_TRUE(next != std::string::npos && next >= at) << key << " in " << text;
    at = next;
  }
  EXPECT_EQ(common::Base64Decode(req["random"].get<std::string>())->size(), 32u);
  EXPECT_EQ(req["deviceId"], Dev("k1"));
  EXPECT_EQ(req["signCert"], "");
  EXPECT_EQ(req["deviceSn"], "SN-k1");
  EXPECT_EQ(req["deviceName"], Find("k1")->Driver()->DeviceName);
  EXPECT_EQ(req["appName"], "page");

  const std::string sealed = Seal(AnswerTo(req, 0, "13572468"));
  Value format = {{"deviceId", Dev("k1")},
                  {"authResponse", sealed},
                  {"password", "11223344"},
                  {"retryTimes", 5},
                  {"app", "NEWAPP"}};
  EXPECT_EQ(CallText("Format", format), R"({"ret":0})");
  auto app = OnlyApp("k1");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->AppName(), "NEWAPP");
  EXPECT_TRUE(Verifies(app, USER_TYPE, "11223344"));
  EXPECT_EQ(MaxRetry(app), 5u);
  EXPECT_TRUE(Verifies(app, ADMIN_TYPE, "13572468"));  // the answer's PIN, not the page's
  EXPECT_EQ(Formats(), 1u);
  EXPECT_EQ(resets_, 1);

  // Used once: the same answer cannot format again.
  EXPECT_EQ(CallText("Format", format), kAuthFailed);
  EXPECT_EQ(resets_, 1);

  // Nothing secret reached the log: not the PINs, not the sealing key, not the opened answer.
  const std::string log = log_->Text();
  for (const std::string& s :
       {std::string("13572468"), std::string("11223344"), kSealKeyHex, std::string("\"result\"")}) {
    EXPECT_EQ(log.find(s), std::string::npos) << s;
  }
}

TEST_F(MwAdmin, AnswersThatDoNotMatchThePendingRequestAreRefused) {
  const std::string k1 = Dev("k1");
  // Before any AuthBegin a well-formed answer has nothing to match.
  Value early = {{"requestId", "r"},
                 {"random", common::Base64Encode(std::string(32, 'x'))},
                 {"deviceId", k1},
                 {"signCert", ""},
                 {"result", 0}};
  EXPECT_EQ(CallText("Format", {{"deviceId", k1}, {"authResponse", Seal(early)}}), kAuthFailed);

  auto first = Begin({{"requestId", "r1"}, {"deviceId", k1}});
  auto req = Begin({{"requestId", "r1"}, {"deviceId", k1}});
  Value otherRandom = AnswerTo(req);
  otherRandom["random"] = common::Base64Encode(std::string(32, 'y'));
  Value empty = AnswerTo(req);
  empty["random"] = "";
  struct Case {
    const char* what;
    std::string deviceId;
    Value answer;
    std::string reply;
  };
  const Case cases[] = {
      {"answer to an earlier request", k1, AnswerTo(first), kAuthFailed},
      {"another random", k1, otherRandom, kAuthFailed},
      {"empty random", k1, empty, kAuthFailed},
      {"another device", Dev("k2"), AnswerTo(req), kAuthFailed},
      {"refused", k1, AnswerTo(req, 1), R"({"ret":-1,"msg":"服务端返回错误：x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallText("Format", {{"deviceId", c.deviceId}, {"authResponse", Seal(c.answer)}}),
              c.reply)
        << c.what;
  }
  EXPECT_EQ(Find("k1")->GetApps().size(), 1u);
  EXPECT_EQ(Formats(), 0u);

  // Answers that do not open.
  const std::string block(16, 'A');  // its last byte is no padding
  for (const auto& [sealed, reply] : std::vector<std::pair<std::string, std::string>>{
           {common::Base64Encode(""), kParamError},  // required, so empty is missing
           {common::Base64Encode(std::string(15, 'q')), kPanic},
           {common::Base64Encode(std::string(17, 'q')), kPanic},
           {common::Base64Encode(Sm4(true, block, false)), kPanic},
           {common::Base64Encode(Sm4(true, std::string(16, '\0'), false)), kPanic},
       }) {
    EXPECT_EQ(CallText("Format", {{"deviceId", k1}, {"authResponse", sealed}}), reply) << sealed;
  }
  for (const std::string& sealed : {std::string("not base64!"), Seal(Value("just text"))}) {
    auto r = Call("Format", {{"deviceId", k1}, {"authResponse", sealed}});
    EXPECT_EQ(r["ret"], -1) << r.dump();
  }
  EXPECT_EQ(CallText("Format", {{"deviceId", k1}}), kParamError);

  // The answer to the pending request still works after all those failures.
  EXPECT_EQ(CallText("Format", {{"deviceId", k1}, {"authResponse", Seal(AnswerTo(req))}}),
            R"({"ret":0})");
}

TEST_F(MwAdmin, WithoutSealingSettingsNothingBeginsOrOpens) {
  auto req = Begin({{"requestId", "r1"}, {"deviceId", Dev("k1")}});
  Serve({kSealKeyHex, "", false});
  auto r = Call("AuthBegin", {{"requestId", "r2"}, {"deviceId", Dev("k1")}});
  EXPECT_EQ(r["ret"], -1);
  EXPECT_NE(r.value("msg", "").find("authSealIv"), std::string::npos) << r.dump();
  Serve({"not hex at all, thirty-two chars", kSealIvHex, false});
  r = Call("Format", {{"deviceId", Dev("k1")}, {"authResponse", Seal(AnswerTo(req))}});
  EXPECT_NE(r.value("msg", "").find("authSealKey"), std::string::npos) << r.dump();
  // The failed AuthBegin left the first request pending.
  Serve(SealWith(false));
  EXPECT_EQ(CallText("Format", {{"deviceId", Dev("k1")}, {"authResponse", Seal(AnswerTo(req))}}),
            R"({"ret":0})");
}

TEST_F(MwAdmin, SwitchedOffFormatUsesTheDefaults) {
  Serve(SealWith(true));
  EXPECT_EQ(CallText("Format", {{"deviceId", Dev("k2")}}), R"({"ret":0})");
  auto app = OnlyApp("k2");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->AppName(), "DEZU_ECC_APP");
  EXPECT_TRUE(Verifies(app, USER_TYPE, "640917"));
  EXPECT_EQ(MaxRetry(app), 10u);
  EXPECT_TRUE(Verifies(app, ADMIN_TYPE, DeriveDefaultAdminPin("SN-k2")));
  EXPECT_EQ(Formats(), 1u);
  EXPECT_EQ(resets_, 1);
}

TEST_F(MwAdmin, UnlockByPinOrByAnswer) {
  const std::string sn = Sn(SignCert("k1"));
  auto app = Find("k1")->GetApp(kAppName).value();
  // The page's administrator PIN needs no server.
  EXPECT_EQ(
      CallText("Unlock", {{"sn", sn}, {"adminPassword", kAdminPin}, {"password", "11112222"}}),
      R"({"ret":0})");
  EXPECT_TRUE(Verifies(app, USER_TYPE, "11112222"));
  EXPECT_EQ(CallText("Unlock", {{"sn", sn}}), kPanic);
  EXPECT_EQ(CallText("Unlock", {{"sn", sn}, {"authResponse", ""}}), kPanic);

  // An answer with the administrator PIN; the new user PIN is the default one.
  auto req = Begin({{"requestId", "u1"}, {"sn", sn}});
  EXPECT_EQ(req["signCert"], SignCert("k1")->GetCertB64());
  const std::string sealed = Seal(AnswerTo(req, 0, kAdminPin));
  EXPECT_EQ(CallText("Unlock", {{"sn", sn}, {"authResponse", sealed}}), R"({"ret":0})");
  EXPECT_TRUE(Verifies(app, USER_TYPE, "640917"));
  EXPECT_EQ(CallText("Unlock", {{"sn", sn}, {"authResponse", sealed}}), kAuthFailed);

  // An answer without one: the device's default administrator PIN.
  ASSERT_TRUE(app->GetDevice()->Driver()->ChangePIN(app->HApp(), ADMIN_TYPE, kAdminPin,
                                                    DeriveDefaultAdminPin("SN-k1")));
  req = Begin({{"requestId", "u2"}, {"sn", sn}});
  EXPECT_EQ(CallText("Unlock",
                     {{"sn", sn}, {"authResponse", Seal(AnswerTo(req))}, {"password", "22223333"}}),
            R"({"ret":0})");
  EXPECT_TRUE(Verifies(app, USER_TYPE, "22223333"));

  // A request begun by device id names no certificate, so no unlock matches it.
  req = Begin({{"requestId", "u3"}, {"deviceId", Dev("k1")}});
  EXPECT_EQ(CallText("Unlock", {{"sn", sn}, {"authResponse", Seal(AnswerTo(req))}}), kAuthFailed);

  const std::string log = log_->Text();
  for (const std::string& s : {std::string(kAdminPin), DeriveDefaultAdminPin("SN-k1"),
                               std::string("22223333"), std::string("11112222")}) {
    EXPECT_EQ(log.find(s), std::string::npos) << s;
  }
}

TEST_F(MwAdmin, ChallengeAndCodeUnblock) {
  const std::string sn = Sn(SignCert("k1"));
  auto app = Find("k1")->GetApp(kAppName).value();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(Verifies(app, USER_TYPE, "00000000"));
  auto remain = [&] { return GetPinInfo(*app)->RemainRetryCount; };
  const uint32_t max = GetPinInfo(*app)->MaxRetryCount;
  ASSERT_EQ(remain(), max - 2);

  auto codeFor = [&](const std::string& challenge) {
    auto data = softskf::LoadDevice(StoreOf("a"), "k1");
    EXPECT_TRUE(data);
    return softskf::UnblockCode(data->FindApp(kAppName)->adminPin, challenge);
  };
  auto c = Call("Unlock_CFCA", {{"sn", sn}, {"action", "challenge"}});
  ASSERT_EQ(c["ret"], 0) << c.dump();
  const std::string challenge = c["challenge"];
  EXPECT_EQ(challenge.size(), 16u);
  auto wrong =
      Call("Unlock_CFCA", {{"sn", sn}, {"action", "auth"}, {"authCode", "0000000000000000"}});
  EXPECT_EQ(wrong["ret"], -1) << wrong.dump();
  EXPECT_EQ(remain(), max - 2);

  // By device and application this time.
  c = Call("Unlock_CFCA", {{"deviceId", Dev("k1")}, {"app", kAppName}, {"action", "challenge"}});
  ASSERT_EQ(c["ret"], 0) << c.dump();
  const std::string code = codeFor(c["challenge"]);
  EXPECT_EQ(
      CallText(
          "Unlock_CFCA",
          {{"deviceId", Dev("k1")}, {"app", kAppName}, {"action", "auth"}, {"authCode", code}}),
      R"({"ret":0})");
  EXPECT_EQ(remain(), max);
  EXPECT_FALSE(log_->Contains(code));

  for (const char* action : {"Challenge", "AUTH", ""}) {
    EXPECT_EQ(CallText("Unlock_CFCA", {{"sn", sn}, {"action", action}}), kParamError) << action;
  }
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
