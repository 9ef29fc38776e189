// Envelopes over a real websocket connection, on two soft keys: "k1" with an SM2 container
// "S" and an RSA container "R", and "k2" with an SM2 container "S". OpenSSL's CMS and cipher
// commands open the RSA forms as the independent side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "mwservice/ws/handler/mwapi/soft_page_test_support.h"
#include "softskf/certgen/certgen.h"
#include "softskf/store.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/shell.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using json::Value;
using namespace mwapi::softpage;
using mw::testing::scripteddialog::ScopedDialog;
using mw::testing::support::Shell;
namespace fs = std::filesystem;

const std::string kContent = "信封里的内容 with some ASCII";

class MwEnvelopes : public SoftPageTest {
 protected:
  void SetUp() override {
    SoftPageTest::SetUp();
    ui::InstallUi();
    KeyWith("a", "k1", {Sm2("S"), ContainerSpec("R", softskf::certgen::KeyType::RSA)});
    KeyWith("b", "k2", {Sm2("S")});
    Load();
    for (const char* dev : {"k1", "k2"}) {
      auto app = Find(dev)->GetApp(kAppName);
      ASSERT_TRUE(app);
      ASSERT_TRUE(middleware::Login(**app, kUserPin));
    }
    StartPage("env-tmp");
  }

  CertPtr Enc(const std::string& dev, const std::string& container) {
    for (const auto& c : GetCerts(CertKindCrypt)) {
      if (c->GetDevice()->SkfDevName() == dev && c->GetContainer()->ContainerName() == container)
        return c;
    }
    ADD_FAILURE() << dev << "/" << container;
    return nullptr;
  }
  std::string EncB64(const std::string& dev, const std::string& container) {
    return Enc(dev, container)->GetCertB64();
  }
  Value Ok(std::string_view method, const Value& param) {
    auto r = Call(method, param);
    EXPECT_EQ(r["ret"], 0) << method << " " << r.dump();
    return r;
  }
  std::string Open(const std::string& message, const Value& extra = Value::object()) {
    Value p = extra;
    p["message"] = message;
    return Ok("UnEnvelopeMessage", p).value("data", "");
  }
  // The RSA container's certificate and private key as PEM files, for OpenSSL.
  std::pair<std::string, std::string> RsaPem() {
    const std::string cert = (tmp_ / "rsa-cert.pem").string(),
                      key = (tmp_ / "rsa-key.pem").string();
    auto dev = softskf::LoadDevice(StoreOf("a"), "k1");
    EXPECT_TRUE(dev);
    auto* c = dev->FindApp(kAppName)->FindContainer("R");
    EXPECT_TRUE(softskf::certgen::WriteFile(cert, softskf::certgen::Cert{c->encCert}.Pem()));
    EXPECT_TRUE(softskf::certgen::WriteFile(key, c->encKey.pem));
    return {cert, key};
  }

  ScopedDialog dialog_;
};

TEST_F(MwEnvelopes, EveryCipherRecipientAndFormOpens) {
  const std::string s1 = EncB64("k1", "S"), r1 = EncB64("k1", "R"), s2 = EncB64("k2", "S");
  const std::vector<std::vector<std::string>> recipients = {{s1}, {r1}, {s2}, {r1, s2}};
  for (const std::string alg : {"", "SM4_CBC", "aes_cbc", "DES_CBC", "DES3_CBC"}) {
    for (const auto& certs : recipients) {
      for (bool compat : {false, true}) {
        const std::string what = alg + " " + std::to_string(certs.size()) + " " +
                                 (certs[0] == r1 ? "rsa" : "sm2") + (compat ? " compat" : "");
        auto r = Ok("EnvelopeMessage",
                    {{"certs", certs}, {"data", kContent}, {"alg", alg}, {"compatP11", compat}});
        EXPECT_EQ(Open(r.value("message", "")), kContent) << what;
      }
    }
  }
  // In other data formats both ways.
  auto r =
      Ok("EnvelopeMessage", {{"certs", {s1}}, {"data", B64("\x01\x02")}, {"dataFormat", "base64"}});
  EXPECT_EQ(Open(r["message"], {{"dataFormat", "base64"}}), B64("\x01\x02"));
  EXPECT_TRUE(dialog_->Calls().empty());

  const struct {
    Value param;
    std::string reply;
  } refusals[] = {
      {{{"certs", {s1}}, {"data", "x"}, {"alg", "SM4"}}, R"({"ret":-1,"msg":"不支持的算法"})"},
      {{{"certs", {s1}}, {"data", "x"}, {"alg", "SM4-CBC"}},
       R"({"ret":-1,"msg":"不支持的算法：SM4-CBC"})"},
      {{{"certs", {s1, s2}},
        {"data", "x"},
        {"encryptUseDevice", true},
        {"onlyGmSkf", true},
        {"sn", Enc("k1", "S")->Parsed().serialDecimal}},
       R"({"ret":-1,"msg":"不支持输入多个解密人证书"})"},
      {{{"certs", {s1}}}, kParamError},
      {{{"data", "x"}}, kParamError},
      {{{"data", "x"}, {"certs", Value::array()}}, kParamError},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(CallText("EnvelopeMessage", c.param), c.reply) << c.param;
  EXPECT_EQ(*page_->Call("EnvelopeMessage", ""), kParamError);
  EXPECT_EQ(*page_->Call("UnEnvelopeMessage", ""), kParamError);
  EXPECT_EQ(CallText("UnEnvelopeMessage", {{"message", "%"}}).substr(0, 9), R"({"ret":-1)");
}

TEST_F(MwEnvelopes, OpensslOpensTheCompatibleRsaForm) {
  auto [cert, key] = RsaPem();
  auto r = Ok("EnvelopeMessage", {{"certs", {EncB64("k1", "R")}},
                                  {"data", kContent},
                                  {"alg", "AES_CBC"},
                                  {"compatP11", true}});
  const std::string der = File("env.der", Unb64(r["message"])), out = (tmp_ / "out").string();
  auto [rc, text] = Shell("openssl cms -decrypt -inform DER -binary -in " + der + " -recip " +
                          cert + " -inkey " + key + " -out " + out);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(Slurp(out), kContent);
}

TEST_F(MwEnvelopes, OpeningFindsTheRecipientAndAsksForOnePin) {
  auto r = Ok("EnvelopeMessage", {{"certs", {EncB64("k1", "S")}}, {"data", kContent}});
  const std::string message = r["message"];
  // A recipient that no plugged key holds: no PIN is asked.
  const auto& ca = TestCa(softskf::certgen::KeyType::SM2);
  auto stranger = Ok(
      "EnvelopeMessage",
      {{"certs", {B64(std::string(ca.cert.der.begin(), ca.cert.der.end()))}}, {"data", kContent}});
  ASSERT_TRUE(Logout(**Find("k1")->GetApp(kAppName)));
  EXPECT_EQ(CallText("UnEnvelopeMessage", {{"message", stranger["message"]}}),
            R"({"ret":-536145857,"msg":"未找到正确的解密证书"})");
  EXPECT_TRUE(dialog_->Calls().empty());

  dialog_->Answer("LoginCert", kUserPin);
  EXPECT_EQ(Open(message), kContent);
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Calls()[0].Op, "LoginCert");
  EXPECT_EQ(Open(message), kContent);  // logged in now
  EXPECT_EQ(dialog_->Calls().size(), 1u);

  ASSERT_TRUE(Logout(**Find("k1")->GetApp(kAppName)));
  EXPECT_EQ(Open(message, {{"password", kUserPin}}), kContent);
  EXPECT_EQ(dialog_->Calls().size(), 1u);
  SetLoginer(nullptr);
  ASSERT_TRUE(Logout(**Find("k1")->GetApp(kAppName)));
  EXPECT_EQ(CallText("UnEnvelopeMessage", {{"message", message}}),
            R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
}

TEST_F(MwEnvelopes, WholeFilesAreBase64Text) {
  const std::string in = File("plain", kContent), out = (tmp_ / "env.txt").string();
  auto r = Ok("EnvelopeMessageFile",
              {{"certs", {EncB64("k2", "S")}}, {"file", in}, {"encryptFile", out}});
  EXPECT_EQ(r.dump(), Value({{"ret", 0}, {"encryptFile", out}}).dump());
  const std::string text = Slurp(out);
  EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9+/]+=*"))) << text;
  EXPECT_EQ(Open(text), kContent);

  // Line breaks in the text are skipped.
  std::string broken;
  for (size_t i = 0; i < text.size(); i += 64) broken += text.substr(i, 64) + "\r\n";
  File("broken.txt", broken);
  const std::string plain = (tmp_ / "back").string();
  r = Ok("UnEnvelopeMessageFile",
         {{"encryptFile", (tmp_ / "broken.txt").string()}, {"file", plain}});
  EXPECT_EQ(r.dump(), Value({{"ret", 0}, {"file", plain}}).dump());
  EXPECT_EQ(Slurp(plain), kContent);
  // Into a temporary file.
  r = Ok("UnEnvelopeMessageFile", {{"encryptFile", out}});
  EXPECT_EQ(Slurp(r["file"]), kContent);
  fs::remove(r["file"].get<std::string>());

  File("bad.txt", text.substr(0, 8) + " " + text.substr(8));
  EXPECT_EQ(Call("UnEnvelopeMessageFile", {{"encryptFile", (tmp_ / "bad.txt").string()}})["ret"],
            -1);
  EXPECT_EQ(CallText("EnvelopeMessageFile", {{"file", in}}), kParamError);
  EXPECT_EQ(CallText("UnEnvelopeMessageFile", Value::object()), kParamError);
  // Written over its own input, either result would destroy it.
  for (const char* m : {"EnvelopeMessageFile", "UnEnvelopeMessageFile"}) {
    EXPECT_EQ(CallText(m, {{"certs", {EncB64("k2", "S")}}, {"file", out}, {"encryptFile", out}}),
              kParamError)
        << m;
    EXPECT_EQ(Slurp(out), text) << m;
  }
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(MwEnvelopes, BigFilesStreamUnderAnEnvelopedKeyRecord) {
  const std::string s1 = EncB64("k1", "S");
  std::string data(1000001, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string enc = (tmp_ / "big.enc").string(), back = (tmp_ / "big.back").string();
  for (size_t len : {1000000u, 1000001u}) {
    const std::string in = File("big", data.substr(0, len));
    auto r = Ok("EnvelopeMessageBigFile", {{"certs", {s1}}, {"file", in}, {"encryptFile", enc}});
    EXPECT_EQ(r["data"]["encryptFile"], enc);
    EXPECT_EQ(fs::file_size(enc), 1000016u) << len;
    // The record keeps the empty name, and opens as SM4_CBC.
    const std::string record = Open(r["data"]["message"]);
    EXPECT_TRUE(
        std::regex_match(record, std::regex(R"(\{"key":"[^"]{24}","iv":"[^"]{24}","alg":""\})")))
        << record;
    auto o = Ok("UnEnvelopeMessageBigFile",
                {{"message", r["data"]["message"]}, {"encryptFile", enc}, {"file", back}});
    EXPECT_EQ(o.dump(), Value({{"ret", 0}, {"file", back}}).dump());
    EXPECT_EQ(Slurp(back), data.substr(0, len));
  }

  // RSA, AES and the compatible form: OpenSSL opens the record, then decrypts the file with it.
  auto [cert, key] = RsaPem();
  const std::string in = File("big", data);
  auto r = Ok("EnvelopeMessageBigFile", {{"certs", {EncB64("k1", "R")}},
                                         {"file", in},
                                         {"encryptFile", enc},
                                         {"alg", "AES_CBC"},
                                         {"compatP11", true},
                                         {"enableProgress", true}});
  ASSERT_FALSE(page_->ProgressSeen().empty());
  EXPECT_EQ(page_->ProgressSeen().back(), R"({"allLength":1000001,"currentLength":1000001})");
  const std::string der = File("rec.der", Unb64(r["data"]["message"]));
  const std::string rec = (tmp_ / "rec.json").string(), dec = (tmp_ / "dec").string();
  auto [rc, text] = Shell("openssl cms -decrypt -inform DER -binary -in " + der + " -recip " +
                          cert + " -inkey " + key + " -out " + rec);
  ASSERT_EQ(rc, 0) << text;
  auto record = Value::parse(Slurp(rec), nullptr, false);
  ASSERT_EQ(record.value("alg", "-"), "AES_CBC") << Slurp(rec);
  auto [rc2, text2] = Shell("openssl enc -d -aes-128-cbc -K " + Hex(Unb64(record["key"])) +
                            " -iv " + Hex(Unb64(record["iv"])) + " -in " + enc + " -out " + dec);
  ASSERT_EQ(rc2, 0) << text2;
  EXPECT_EQ(Slurp(dec), data);
  EXPECT_EQ(Unb64(record["key"]).size(), 16u);

  // DES and triple DES keys of their own sizes.
  for (auto [alg, keySize] : {std::pair{"DES_CBC", 8u}, {"DES3_CBC", 24u}}) {
    auto d = Ok("EnvelopeMessageBigFile", {{"certs", {s1}}, {"file", in}, {"alg", alg}});
    const std::string path = d["data"]["encryptFile"];
    EXPECT_EQ(fs::file_size(path), 1000008u) << alg;
    auto rec2 = Value::parse(Open(d["data"]["message"]));
    EXPECT_EQ(Unb64(rec2["key"]).size(), keySize) << alg;
    EXPECT_EQ(Unb64(rec2["iv"]).size(), 8u) << alg;
    auto o =
        Ok("UnEnvelopeMessageBigFile", {{"message", d["data"]["message"]}, {"encryptFile", path}});
    EXPECT_EQ(Slurp(o["file"]), data) << alg;
    fs::remove(path);
    fs::remove(o["file"].get<std::string>());
  }

  // Ciphers the stream lacks touch no output.
  const std::string kept = File("kept", "keep me");
  const struct {
    std::string alg;
    std::string reply;
  } refused[] = {
      {"SM1_CBC", R"({"ret":-536145877,"msg":"不支持该算法"})"},
      {"SSF33_CBC", R"({"ret":-1,"msg":"不支持的算法"})"},
      {"sm4", R"({"ret":-1,"msg":"不支持的算法"})"},
      {"AES", R"({"ret":-1,"msg":"不支持的算法"})"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(CallText("EnvelopeMessageBigFile",
                       {{"certs", {s1}}, {"file", in}, {"encryptFile", kept}, {"alg", c.alg}}),
              c.reply);
    EXPECT_EQ(Slurp(kept), "keep me") << c.alg;
  }
  EXPECT_EQ(*page_->Call("EnvelopeMessageBigFile", ""), kParamError);
  EXPECT_EQ(CallText("EnvelopeMessageBigFile", {{"certs", {s1}}}), kParamError);
  EXPECT_EQ(CallText("UnEnvelopeMessageBigFile", {{"message", "AAAA"}}), kParamError);
  EXPECT_EQ(CallText("UnEnvelopeMessageBigFile", {{"encryptFile", enc}}), kParamError);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(MwEnvelopes, ContentsEncryptedOnTheKey) {
  const std::string s1 = EncB64("k1", "S"), sn = Enc("k1", "S")->Parsed().serialDecimal;
  for (const std::string alg : {"SM4_CBC", "SM1_CBC"}) {
    auto r = Ok("EnvelopeMessage", {{"certs", {s1}},
                                    {"data", kContent},
                                    {"alg", alg},
                                    {"encryptUseDevice", true},
                                    {"sn", sn}});
    EXPECT_EQ(Open(r.value("message", ""), {{"encryptUseDevice", true}}), kContent) << alg;
  }
  auto r = Ok("EnvelopeMessage", {{"certs", {s1}},
                                  {"data", kContent},
                                  {"encryptUseDevice", true},
                                  {"onlyGmSkf", true},
                                  {"sn", sn}});
  EXPECT_EQ(Open(r.value("message", "")), kContent);
  // No envelope format carries an SSF33 content, on the key or off it.
  for (bool onKey : {true, false}) {
    EXPECT_EQ(CallText("EnvelopeMessage", {{"certs", {s1}},
                                           {"data", kContent},
                                           {"alg", "SSF33_CBC"},
                                           {"encryptUseDevice", onKey},
                                           {"sn", sn}}),
              R"({"ret":-1,"msg":"不支持的算法"})")
        << onKey;
  }
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
