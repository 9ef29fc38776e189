// Session keys and key agreement over a real websocket connection, on two soft keys: "k1"
// (folder "a") and "k2" (folder "b"), each with an SM2 and an RSA container. What the keys
// encrypt is checked against OpenSSL's SM4; what the keys are asked is read from their journals.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "softskf/store.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using json::Value;
using mw::testing::wsclient::MwPage;
using mw::ws::handler::mwapi::testing::MwTestService;
namespace fs = std::filesystem;

const std::string kKey = "0123456789abcdef";  // 16 bytes
const std::string kIv = "fedcba9876543210";

std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }
std::string Unb64(const Value& text) {
  auto r = common::Base64Decode(text.get<std::string>());
  EXPECT_TRUE(r) << text;
  return r ? *r : std::string();
}

// OpenSSL's SM4 in ECB or CBC, with PKCS#5 padding or none.
std::string OpensslSm4(bool cbc, bool pad, std::string_view key, std::string_view iv,
                       std::string_view data) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EXPECT_EQ(EVP_EncryptInit_ex(c, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, u(key),
                               cbc ? u(iv) : nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_EQ(EVP_EncryptUpdate(c, o, &n, u(data), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(c, o + n, &m), 1);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Value Parse(const Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return Value();
  return Value::parse(*r, nullptr, false);
}

class MwSessionKeys : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    const ContainerSpec rsa("R", softskf::certgen::KeyType::RSA);
    KeyWith("a", "k1", {Sm2("S"), rsa});
    KeyWith("b", "k2", {Sm2("S"), rsa});
    Load();
    for (const char* dev : {"k1", "k2"}) {
      auto app = Find(dev)->GetApp(kAppName);
      ASSERT_TRUE(app);
      ASSERT_TRUE(middleware::Login(**app, kUserPin));
    }
    tmp_ = fs::path(Root()) / "keys-tmp";
    fs::create_directories(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all);
    tmpdir_.emplace("TMPDIR", tmp_.string());
    svc_.emplace();
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
    Journal("a");
    Journal("b");
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    tmpdir_.reset();
    fs::remove_all(tmp_);
    ContentTest::TearDown();
  }

  // The encryption certificate of a container of a key.
  CertPtr Enc(const std::string& dev, const std::string& container) {
    for (const auto& c : GetCerts(CertKindCrypt)) {
      if (c->GetDevice()->SkfDevName() == dev && c->GetContainer()->ContainerName() == container)
        return c;
    }
    ADD_FAILURE() << dev << "/" << container;
    return nullptr;
  }
  static std::string Sn(const CertPtr& c) { return c->Parsed().serialDecimal; }

  Value Call(std::string_view method, const Value& param, MwPage* page = nullptr) {
    return Parse((page ? page : page_.get())->Call(method, param.dump()));
  }
  std::string CallText(std::string_view method, const Value& param) {
    auto r = page_->Call(method, param.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string KeyId(std::string_view method, const Value& param) {
    auto r = Call(method, param);
    EXPECT_EQ(r["ret"], 0) << method << " " << r.dump();
    return r.value("keyId", "");
  }
  std::string SetKey(const std::string& alg) {
    return KeyId("SetSymmKey", {{"sn", Sn(Enc("k1", "S"))}, {"alg", alg}, {"key", B64(kKey)}});
  }
  std::string EncryptB64(const std::string& keyId, const std::string& data, const Value& extra) {
    Value p = extra;
    p["keyId"] = keyId;
    p["data"] = data;
    auto r = Call("Encrypt", p);
    EXPECT_EQ(r["ret"], 0) << r.dump();
    return r.value("encryptData", "");
  }
  std::string DecryptText(const std::string& keyId, const std::string& cipherB64,
                          const Value& extra = Value::object()) {
    Value p = extra;
    p["keyId"] = keyId;
    p["encryptData"] = cipherB64;
    auto r = Call("Decrypt", p);
    EXPECT_EQ(r["ret"], 0) << r.dump();
    return r.value("data", "");
  }
  std::string File(const std::string& name, std::string_view content) {
    auto p = (tmp_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      auto n = e.path().filename().string();
      if (n.rfind("tempfile-", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // The journal of the folder's key without the event wait, which runs on its own thread.
  std::string Calls(const std::string& folder) {
    std::string out, line;
    std::istringstream in(Journal(folder));
    while (std::getline(in, line)) {
      if (line.rfind("SKF_WaitForDevEvent", 0) != 0) out += line + "\n";
    }
    return out;
  }
  // The lines of a journal that name the function.
  static size_t Count(const std::string& journal, const std::string& fn) {
    size_t n = 0;
    for (size_t at = journal.find(fn + " "); at != std::string::npos;
         at = journal.find(fn + " ", at + 1)) {
      if (at == 0 || journal[at - 1] == '\n') ++n;
    }
    return n;
  }

  struct Env {
    Env(const char* name, const std::string& value) : name_(name) {
      if (const char* old = std::getenv(name)) old_ = old;
      ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
      if (old_) {
        ::setenv(name_, old_->c_str(), 1);
      } else {
        ::unsetenv(name_);
      }
    }
    const char* name_;
    std::optional<std::string> old_;
  };

  fs::path tmp_;
  std::optional<Env> tmpdir_;
  std::optional<MwTestService> svc_;
  std::unique_ptr<MwPage> page_;
};

TEST_F(MwSessionKeys, KeysSetFromBytesEncryptAsOpensslSm4) {
  struct Case {
    std::string alg;
    bool cbc;
    std::string padding;
    std::string data;
  };
  for (const Case& c : {Case{"SM4", false, "", std::string(32, 'e')},
                        Case{"sm4_ecb", false, "pkcs5", "twenty bytes of text"},
                        Case{"", true, "no", std::string(48, 'c')},
                        Case{"SM4_CBC", true, "pkcs5", "中文 and more"}}) {
    SCOPED_TRACE(c.alg + "/" + c.padding);
    auto id = SetKey(c.alg);
    Value extra{{"padding", c.padding}};
    if (c.cbc) extra["iv"] = B64(kIv);
    auto cipher = EncryptB64(id, c.data, extra);
    EXPECT_EQ(Unb64(cipher), OpensslSm4(c.cbc, c.padding == "pkcs5", kKey, kIv, c.data));
    EXPECT_EQ(DecryptText(id, cipher, extra), c.data);
  }

  // A key made on the device round-trips; the data may come as Base64 and go back as it.
  auto made = KeyId("GenKey", {{"sn", Sn(Enc("k1", "S"))}});
  const std::string bytes("\x00\x01\xfe\xff", 4);
  auto cipher = EncryptB64(made, B64(bytes), {{"dataFormat", "base64"}, {"padding", "pkcs5"}});
  EXPECT_EQ(DecryptText(made, cipher, {{"dataFormat", "base64"}, {"padding", "pkcs5"}}),
            B64(bytes));
  Journal("a");

  // A key shorter than its algorithm's never reaches the library, which would read past it:
  // it is refused as the software cipher refuses it.
  const std::string shortKey = B64(std::string(15, 'k'));
  EXPECT_EQ(CallText("SetSymmKey", {{"sn", Sn(Enc("k1", "S"))}, {"key", shortKey}}),
            CallText("EncryptSoft", {{"alg", "SM4_CBC"},
                                     {"key", shortKey},
                                     {"iv", B64(std::string(16, 'i'))},
                                     {"data", B64(std::string("x"))}}));
  EXPECT_EQ(Calls("a"), "");

  // An IV longer than the device's field never reaches the device.
  auto r = Call("Encrypt", {{"keyId", made}, {"data", "x"}, {"iv", B64(std::string(33, 'i'))}});
  EXPECT_EQ(r["ret"], static_cast<int32_t>(0xE00B1001)) << r.dump();
  EXPECT_EQ(Calls("a"), "");

  // Required keys, and names the tables do not know.
  for (const auto& [method, param] :
       std::vector<std::pair<std::string, Value>>{{"SetSymmKey", {{"sn", Sn(Enc("k1", "S"))}}},
                                                  {"GenKey", nullptr},
                                                  {"Encrypt", {{"keyId", made}}},
                                                  {"Decrypt", {{"encryptData", cipher}}},
                                                  {"EncryptFile", {{"keyId", made}}},
                                                  {"DecryptFile", {{"keyId", made}, {"file", "x"}}},
                                                  {"CloseKey", Value::object()}}) {
    const std::string text = param.is_null() ? "" : param.dump();
    EXPECT_EQ(*page_->Call(method, text), kParamError) << method << " " << text;
  }
  EXPECT_EQ(CallText("GenKey", {{"sn", Sn(Enc("k1", "S"))}, {"alg", "SM4-CBC"}}),
            R"({"ret":-1,"msg":"不支持的算法：SM4-CBC"})");
  EXPECT_EQ(CallText("Encrypt", {{"keyId", made}, {"data", "x"}, {"padding", "PKCS5"}}),
            R"({"ret":-1,"msg":"不支持的填充类型：PKCS5"})");
}

// A key id belongs to the environment that made it: another service's pages do not reach it.
TEST_F(MwSessionKeys, KeyIdsAreTheirEnvironmentsOwn) {
  const std::string id = SetKey("SM4");
  MwTestService other;
  auto page = other.Connect();
  ASSERT_TRUE(page);
  const std::string data(32, 'e');
  auto r = Call("Encrypt", {{"keyId", id}, {"data", data}}, page.get());
  EXPECT_EQ(r["ret"], -1);
  EXPECT_EQ(r["msg"], "指定的对称密钥不存在");
  EXPECT_FALSE(EncryptB64(id, data, Value::object()).empty());
}

TEST_F(MwSessionKeys, TheChooserAndThePinDialogComeFirst) {
  SetLoginer(std::make_shared<middleware::ui::DefaultLogin>());
  SetCertSelector(std::make_shared<middleware::ui::DefaultCertSelect>());
  mw::testing::scripteddialog::ScopedDialog dialog;
  // Four encryption certificates: GenKey without a serial asks which one.
  dialog->Answer("SelectCert", 0);
  auto r = Call("GenKey", Value::object());
  EXPECT_EQ(r["ret"], 0) << r.dump();
  // A key given in clear on a key that is not logged in asks the PIN first.
  ASSERT_TRUE(middleware::Logout(**Find("k1")->GetApp(kAppName)));
  dialog->Answer("LoginCert", kUserPin);
  EXPECT_FALSE(SetKey("SM4").empty());
  auto calls = dialog->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Op, "SelectCert");
  EXPECT_EQ(calls[1].Op, "LoginCert");
  EXPECT_EQ(dialog->Pending(), 0u);
}

TEST_F(MwSessionKeys, WrappedKeysOpenOnTheRecipientsKey) {
  const std::string data = "for the recipients";
  const CertPtr sm2To = Enc("k2", "S"), rsaTo = Enc("k2", "R");
  const Value certs = {sm2To->GetCertB64(), rsaTo->GetCertB64()};
  auto r = Call("GenAndWrapperKey", {{"sn", Sn(Enc("k1", "S"))}, {"certs", certs}});
  ASSERT_EQ(r["ret"], 0) << r.dump();
  const std::string id = r["keys"]["keyId"];
  ASSERT_EQ(r["keys"]["wrapperKeys"].size(), 2u);
  const std::string cipher = EncryptB64(id, data, {{"padding", "pkcs5"}});
  const Value pkcs5{{"padding", "pkcs5"}};

  auto opened = [&](const CertPtr& to, const Value& wrapped, const std::string& certAlg) {
    auto k =
        KeyId("ImportWrapperKey", {{"sn", Sn(to)}, {"wrapperKey", wrapped}, {"certAlg", certAlg}});
    return DecryptText(k, cipher, pkcs5);
  };
  EXPECT_EQ(opened(sm2To, r["keys"]["wrapperKeys"][0], ""), data);
  EXPECT_EQ(opened(rsaTo, r["keys"]["wrapperKeys"][1], "rsa"), data);

  // The same key wrapped again later, SM2 in both forms.
  for (const char* format : {"asn1", "skf", ""}) {
    auto w =
        Call("WrapperKey", {{"keyId", id}, {"format", format}, {"certs", {sm2To->GetCertB64()}}});
    ASSERT_EQ(w["ret"], 0) << w.dump();
    ASSERT_EQ(w["wrapperKeys"].size(), 1u);
    EXPECT_EQ(opened(sm2To, w["wrapperKeys"][0], ""), data) << format;
  }
  auto w = Call("WrapperKey", {{"keyId", id}, {"certs", {rsaTo->GetCertB64()}}});
  EXPECT_EQ(opened(rsaTo, w["wrapperKeys"][0], "rsa"), data);

  // The one-call GM export.
  auto gm =
      Call("GenAndWrapperKey",
           {{"sn", Sn(Enc("k1", "S"))}, {"certs", {sm2To->GetCertB64()}}, {"onlyGmSkf", true}});
  ASSERT_EQ(gm["ret"], 0) << gm.dump();
  ASSERT_EQ(gm["keys"]["wrapperKeys"].size(), 1u);
  auto theirs =
      KeyId("ImportWrapperKey", {{"sn", Sn(sm2To)}, {"wrapperKey", gm["keys"]["wrapperKeys"][0]}});
  EXPECT_EQ(DecryptText(theirs, EncryptB64(gm["keys"]["keyId"], data, pkcs5), pkcs5), data);

  // Refusals, each in its place.
  EXPECT_EQ(
      CallText("WrapperKey", {{"keyId", id}, {"format", "gm"}, {"certs", {sm2To->GetCertB64()}}}),
      R"({"ret":-1,"msg":"不支持的加密数据格式"})");
  auto bad = Call("WrapperKey", {{"keyId", id}, {"format", "gm"}, {"certs", {B64("no cert")}}});
  EXPECT_EQ(bad["ret"], -1);
  EXPECT_NE(bad["msg"], "不支持的加密数据格式");
  EXPECT_EQ(CallText("GenAndWrapperKey",
                     {{"sn", Sn(Enc("k1", "S"))}, {"certs", certs}, {"onlyGmSkf", true}}),
            R"({"ret":-1,"msg":"证书个数必须为1"})");
  EXPECT_EQ(CallText("GenAndWrapperKey", {{"sn", Sn(Enc("k1", "S"))}, {"certs", Value::array()}}),
            kParamError);
  EXPECT_EQ(CallText("WrapperKey", {{"certs", certs}}), kParamError);

  // A failed GenAndWrapperKey closes the key it made.
  Journal("a");
  bad = Call("GenAndWrapperKey",
             {{"sn", Sn(Enc("k1", "S"))}, {"certs", {sm2To->GetCertB64(), B64("no cert")}}});
  EXPECT_EQ(bad["ret"], -1);
  auto journal = Journal("a");
  EXPECT_EQ(Count(journal, "SKF_CloseHandle"), 1u) << journal;
}

TEST_F(MwSessionKeys, StepsAcrossRequestsEqualTheOneCall) {
  const std::string id = SetKey("SM4_CBC");
  const Value param{{"iv", B64(kIv)}, {"padding", "pkcs5"}};
  const std::string data = "a message longer than a block, sent in three pieces";
  const std::string whole = Unb64(EncryptB64(id, data, param));

  auto step = [&](const char* method, const std::string& name, const Value& extra) {
    Value p = param;
    p["keyId"] = id;
    p["step"] = name;
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return Call(method, p);
  };
  auto init = step("EncryptStep", "init", Value::object());
  EXPECT_EQ(init.dump(), R"({"encryptData":"","ret":0})");
  std::string stepped;
  for (const auto& piece : {data.substr(0, 7), data.substr(7, 20), data.substr(27)}) {
    auto r = step("EncryptStep", "update", {{"data", piece}});
    ASSERT_EQ(r["ret"], 0) << r.dump();
    stepped += Unb64(r["encryptData"]);
  }
  stepped += Unb64(step("EncryptStep", "final", Value::object())["encryptData"]);
  EXPECT_EQ(stepped, whole);

  // Decryption in steps; each piece is turned to text on its own.
  EXPECT_EQ(step("DecryptStep", "init", Value::object())["ret"], 0);
  std::string plain;
  for (size_t at = 0; at < whole.size(); at += 16) {
    auto r = step("DecryptStep", "update", {{"encryptData", B64(whole.substr(at, 16))}});
    ASSERT_EQ(r["ret"], 0) << r.dump();
    plain += r["data"].get<std::string>();
  }
  plain += step("DecryptStep", "final", Value::object())["data"].get<std::string>();
  EXPECT_EQ(plain, data);

  // A character split across two pieces is not joined again.
  const Value none{{"iv", B64(kIv)}, {"padding", "no"}};
  const std::string split = std::string(15, 'a') + "中" + std::string(14, 'b');  // 32 bytes
  const std::string cipher = Unb64(EncryptB64(id, split, none));
  Value p = none;
  p["keyId"] = id;
  p["step"] = "init";
  ASSERT_EQ(Call("DecryptStep", p)["ret"], 0);
  std::string pieces;
  p["step"] = "update";
  for (size_t at = 0; at < 32; at += 16) {
    p["encryptData"] = B64(cipher.substr(at, 16));
    auto r = Call("DecryptStep", p);
    ASSERT_EQ(r["ret"], 0) << r.dump();
    EXPECT_EQ(r["data"].get<std::string>().find("中"), std::string::npos);
    pieces += r["data"].get<std::string>();
  }
  EXPECT_NE(pieces, split);
  EXPECT_EQ(pieces.substr(0, 15), std::string(15, 'a'));

  // The step names, exactly; an empty update never reaches the key.
  for (const char* name : {"Init", "", "begin"}) {
    auto r = step("EncryptStep", name, Value::object());
    EXPECT_EQ(r.dump(), Value({{"ret", -1}, {"msg", std::string("不支持的Step:") + name}}).dump());
  }
  Journal("a");
  EXPECT_EQ(step("EncryptStep", "update", {{"data", ""}}).dump(),
            R"({"msg":"执行请求出现异常","ret":-535822329})");
  EXPECT_EQ(step("DecryptStep", "update", {{"encryptData", ""}}).dump(),
            R"({"msg":"执行请求出现异常","ret":-535822329})");
  EXPECT_EQ(Calls("a"), "");
  EXPECT_EQ(CallText("EncryptStep", {{"step", "init"}}), kParamError);

  // An update on a key that never had an init gets the device's answer.
  const std::string fresh = SetKey("SM4");
  auto r = Call("EncryptStep", {{"keyId", fresh}, {"step", "update"}, {"data", "x"}});
  EXPECT_EQ(r["ret"], -1) << r.dump();
}

TEST_F(MwSessionKeys, FilesWithProgressAndTheirOutputs) {
  const std::string id = SetKey("SM4_CBC");
  const Value param{{"keyId", id}, {"iv", B64(kIv)}, {"padding", "pkcs5"}};
  // 4096 bytes: the start, the one chunk (the first report always goes), the end.
  const std::string content(4096, 'f');
  const std::string in = File("in", content), out = (tmp_ / "out").string();
  Value p = param;
  p["file"] = in;
  p["encryptFile"] = out;
  p["enableProgress"] = true;
  auto r = Call("EncryptFile", p);
  ASSERT_EQ(r.dump(), Value({{"ret", 0}, {"encryptFile", out}}).dump());
  EXPECT_EQ(page_->ProgressSeen(),
            (std::vector<std::string>{R"({"allLength":4096,"currentLength":0})",
                                      R"({"allLength":4096,"currentLength":4096})",
                                      R"({"allLength":4096,"currentLength":4096})"}));
  EXPECT_EQ(Slurp(out), OpensslSm4(true, true, kKey, kIv, content));

  // Back again into a temporary file of the page's user.
  p = param;
  p["encryptFile"] = out;
  r = Call("DecryptFile", p);
  ASSERT_EQ(r["ret"], 0) << r.dump();
  const std::string temp = r["file"];
  EXPECT_EQ(fs::path(temp).parent_path(), tmp_);
  EXPECT_TRUE(std::regex_match(fs::path(temp).filename().string(), std::regex("tempfile-[0-9]+")));
  EXPECT_EQ(Slurp(temp), content);
  fs::remove(temp);

  // An empty input: only what the final step gives, one block of padding.
  p = param;
  p["file"] = File("empty", "");
  r = Call("EncryptFile", p);
  ASSERT_EQ(r["ret"], 0) << r.dump();
  EXPECT_EQ(Slurp(r["encryptFile"]), OpensslSm4(true, true, kKey, kIv, ""));
  fs::remove(r["encryptFile"].get<std::string>());

  // A failure leaves no temporary file; a cancel ends the call before the key is asked.
  p = param;
  p["padding"] = "no";
  p["encryptFile"] = File("odd", std::string(20, 'o'));
  r = Call("DecryptFile", p);
  EXPECT_EQ(r["ret"], -1) << r.dump();
  EXPECT_TRUE(TempFiles().empty());
  auto page = svc_->Connect();
  page->OnProgress([](std::string_view) { return std::string(R"({"cancel":true})"); });
  p = param;
  p["file"] = in;
  p["enableProgress"] = true;
  Journal("a");
  EXPECT_EQ(*page->Call("EncryptFile", p.dump()), R"({"ret":-1,"msg":"用户取消操作"})");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Count(Journal("a"), "SKF_EncryptUpdate"), 0u);
  // An input that is no regular file.
  p = param;
  p["file"] = tmp_.string();
  EXPECT_EQ(Call("EncryptFile", p)["ret"], -1);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(MwSessionKeys, ClosedKeysAndKeysOfOtherConnections) {
  std::string id;
  {
    auto other = svc_->Connect();
    id = Parse(other->Call("GenKey", Value{{"sn", Sn(Enc("k1", "S"))}}.dump()))["keyId"];
  }
  EXPECT_EQ(id.size(), 36u);
  const std::string cipher = EncryptB64(id, "x", {{"padding", "pkcs5"}});
  EXPECT_EQ(DecryptText(id, cipher, {{"padding", "pkcs5"}}), "x");

  Journal("a");
  EXPECT_EQ(CallText("CloseKey", {{"keyId", id}}), R"({"ret":0})");
  EXPECT_EQ(Count(Journal("a"), "SKF_CloseHandle"), 1u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(CallText("Encrypt", {{"keyId", id}, {"data", "x"}}),
              R"({"ret":-1,"msg":"指定的对称密钥不存在"})");
    EXPECT_EQ(CallText("CloseKey", {{"keyId", id}}), R"({"ret":-1,"msg":"指定的对称密钥不存在"})");
  }
}

TEST_F(MwSessionKeys, IdsOfAGoneDeviceAnswerInvalidHandleWithoutTheLibrary) {
  // SAR_INVALIDHANDLEERR, "无效句柄", in the driver layer's words.
  const std::string invalid = R"({"ret":-1,"msg":")" + kit::StaleHandleError().message + "\"}";
  ASSERT_NE(invalid.find("无效句柄"), std::string::npos);
  for (bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "removed" : "reloaded without reuse");
    auto sn = Sn(Enc("k1", "S"));
    const std::string id = SetKey("SM4");
    const std::string closed = SetKey("SM4");
    auto begun = Call("AgreementBegin", {{"sn", sn}, {"sponsorId", "alice"}});
    ASSERT_EQ(begun["ret"], 0) << begun.dump();
    if (unplug) {
      ASSERT_TRUE(softskf::UnplugDevice(StoreOf("a"), "k1"));
      ReloadDevices(true);
    } else {
      ReloadDevices(false);
    }
    Journal("a");
    EXPECT_EQ(CallText("Encrypt", {{"keyId", id}, {"data", "x"}}), invalid);
    EXPECT_EQ(CallText("EncryptStep", {{"keyId", id}, {"step", "final"}}), invalid);
    EXPECT_EQ(CallText("WrapperKey", {{"keyId", id}, {"certs", {Enc("k2", "S")->GetCertB64()}}}),
              invalid);
    EXPECT_EQ(CallText("CloseKey", {{"keyId", closed}}), R"({"ret":0})");
    EXPECT_EQ(CallText("CloseKey", {{"keyId", closed}}),
              R"({"ret":-1,"msg":"指定的对称密钥不存在"})");
    if (!unplug) {
      // The sponsor's own certificate is there again; its old handle is not.
      auto peer = Enc("k2", "S");
      auto end =
          CallText("AgreementEnd", {{"sn", Sn(Enc("k1", "S"))},
                                    {"respondId", "bob"},
                                    {"respondCert", peer->GetCertB64()},
                                    {"respondTempPubKey", begun["sponsorData"]["tempPubkey"]},
                                    {"handleId", begun["sponsorData"]["handleId"]}});
      EXPECT_EQ(end, invalid);
    }
    EXPECT_EQ(Calls("a"), "");
    // The reloaded key's login is gone with its old device. The removal comes last: a key
    // plugged back in would be reopened by the driver's event thread at a moment of its own,
    // in the middle of the next round's count of library calls.
    if (!unplug) {
      ASSERT_TRUE(middleware::Login(**Find("k1")->GetApp(kAppName), kUserPin));
    }
  }
}

TEST_F(MwSessionKeys, AFullKeyCacheRefusesAndClosesTheNewKey) {
  auto& cache = svc_->Mw().keys.Raw();
  const size_t before = cache.Size();
  cache.SetCap(before + 1);
  const std::string sn = Sn(Enc("k1", "S"));
  auto last = KeyId("GenKey", {{"sn", sn}});
  Journal("a");
  const std::string full = R"({"ret":-1,"msg":"对称密钥缓存已满"})";
  EXPECT_EQ(CallText("GenKey", {{"sn", sn}}), full);
  EXPECT_EQ(CallText("SetSymmKey", {{"sn", sn}, {"key", B64(kKey)}}), full);
  auto journal = Journal("a");
  EXPECT_EQ(Count(journal, "SKF_CloseHandle"), 2u) << journal;
  EXPECT_EQ(cache.Size(), before + 1);
  // Closing a key makes room again.
  EXPECT_EQ(CallText("CloseKey", {{"keyId", last}}), R"({"ret":0})");
  EXPECT_FALSE(KeyId("GenKey", {{"sn", sn}}).empty());
}

// --- Key agreement -----------------------------------------------------------------------

class MwAgreement : public MwSessionKeys {
 protected:
  void SetUp() override {
    MwSessionKeys::SetUp();
    sponsor_ = Enc("k1", "S");
    responder_ = Enc("k2", "S");
  }
  Value Begin(const std::string& alg = "") {
    return Call("AgreementBegin", {{"sn", Sn(sponsor_)}, {"alg", alg}, {"sponsorId", "alice"}});
  }
  Value Respond(const Value& sponsorData, const std::string& tempKey) {
    return Call("AgreementResponse", {{"sn", Sn(responder_)},
                                      {"sponsorId", "alice"},
                                      {"respondId", "bob"},
                                      {"sponsorCert", sponsorData["cert"]},
                                      {"sponsortemppubkey", tempKey}});
  }
  Value End(const Value& respondData, const Value& handleId) {
    return Call("AgreementEnd", {{"sn", Sn(sponsor_)},
                                 {"respondId", "bob"},
                                 {"respondCert", respondData["cert"]},
                                 {"respondTempPubKey", respondData["tempPubkey"]},
                                 {"handleId", handleId}});
  }
  CertPtr sponsor_, responder_;
};

TEST_F(MwAgreement, BothSidesHoldTheSameKey) {
  auto begun = Begin();
  ASSERT_EQ(begun["ret"], 0) << begun.dump();
  const Value& sd = begun["sponsorData"];
  EXPECT_EQ(sd["cert"], sponsor_->GetCertB64());
  const std::string temp = Unb64(sd["tempPubkey"]);
  ASSERT_EQ(temp.size(), 132u);
  EXPECT_EQ(temp.substr(0, 4), std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(temp.substr(4, 32), std::string(32, '\0'));
  EXPECT_EQ(temp.substr(68, 32), std::string(32, '\0'));

  // A longer record is read from its first 132 bytes.
  auto reply = Respond(sd, B64(temp + "trailing"));
  ASSERT_EQ(reply["ret"], 0) << reply.dump();
  const Value& rd = reply["respondData"];
  EXPECT_EQ(rd["cert"], responder_->GetCertB64());
  EXPECT_EQ(Unb64(rd["tempPubkey"]).size(), 132u);

  // A derivation that fails leaves the handle for another try.
  SetFault("a", "SKF_GenerateKeyWithECC", 1, SAR_FAIL);
  EXPECT_EQ(End(rd, sd["handleId"])["ret"], -1);
  auto ended = End(rd, sd["handleId"]);
  ASSERT_EQ(ended["ret"], 0) << ended.dump();
  EXPECT_EQ(End(rd, sd["handleId"]).dump(), R"({"msg":"指定的句柄不存在","ret":-1})");

  // Agreed in SM4_CBC: the sponsor encrypts, the responder decrypts.
  const Value cbc{{"iv", B64(kIv)}, {"padding", "pkcs5"}};
  const std::string cipher = EncryptB64(ended["keyId"], "agreed text", cbc);
  EXPECT_EQ(DecryptText(rd["keyId"], cipher, cbc), "agreed text");
}

TEST_F(MwAgreement, Refusals) {
  EXPECT_EQ(Begin("AES").dump(), R"({"msg":"不支持的对称算法","ret":-1})");
  EXPECT_EQ(Begin("SM4-X").dump(), R"({"msg":"不支持的算法：SM4-X","ret":-1})");
  EXPECT_EQ(CallText("AgreementBegin", {{"sn", Sn(sponsor_)}}), kParamError);
  auto begun = Begin("SM4");
  ASSERT_EQ(begun["ret"], 0) << begun.dump();
  const std::string temp = Unb64(begun["sponsorData"]["tempPubkey"]);
  EXPECT_EQ(Respond(begun["sponsorData"], B64(temp.substr(0, 131))).dump(),
            R"({"msg":"数据长度错误","ret":-1})");
  EXPECT_EQ(Respond(begun["sponsorData"], "%%")["ret"], -1);
  EXPECT_EQ(CallText("AgreementResponse", {{"sn", Sn(responder_)}, {"sponsorId", "alice"}}),
            kParamError);
  EXPECT_EQ(CallText("AgreementEnd", {{"respondId", "bob"}, {"respondCert", "x"}}), kParamError);
  auto reply = Respond(begun["sponsorData"], B64(temp));
  ASSERT_EQ(reply["ret"], 0) << reply.dump();
  EXPECT_EQ(End(reply["respondData"], "no-such-handle").dump(),
            R"({"msg":"指定的句柄不存在","ret":-1})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
