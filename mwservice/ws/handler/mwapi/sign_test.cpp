// The raw signature methods over a real websocket connection, on a soft key with an SM2 and
// an RSA signing certificate. What they sign is checked by OpenSSL alone.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "mwservice/ws/handler/mwapi/sign.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace std::chrono_literals;
using namespace middleware;
using namespace middleware::testing;
using json::Value;
using mw::testing::wsclient::MwPage;
using mw::ws::handler::mwapi::testing::MwTestService;
namespace fs = std::filesystem;

constexpr char kDefaultId[] = "1234567812345678";
constexpr char kData[] = "原文 to be signed";

std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }
std::string Unb64(std::string_view text) {
  auto r = common::Base64Decode(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : std::string();
}

// OpenSSL's own check of a signature over data with the certificate's key: SM2 with SM3 and
// the identity, RSA PKCS#1 v1.5 with the digest md.
bool OpensslVerifies(const std::string& certB64, std::string_view data, const std::string& sigB64,
                     const char* md, std::string_view sm2Id = kDefaultId) {
  const std::string der = Unb64(certB64), sig = Unb64(sigB64);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return false;
  EVP_PKEY* key = X509_get0_pubkey(x);
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit_ex(md_ctx, &pctx, md, nullptr, nullptr, key, nullptr) == 1;
  if (ok && std::string_view(md) == "SM3") {
    ok = EVP_PKEY_CTX_set1_id(pctx, sm2Id.data(), sm2Id.size()) == 1;
  }
  ok =
      ok && EVP_DigestVerify(md_ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md_ctx);
  X509_free(x);
  return ok;
}

std::string OpensslDigest(const char* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_get_digestbyname(md), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The OpenSSL digest name of a reply's algorithm.
const char* MdOf(const std::string& alg) {
  if (alg == "SM3_SM2") return "SM3";
  if (alg == "SHA1_RSA") return "SHA1";
  return "SHA256";
}

Value Parse(const Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return Value();
  return Value::parse(*r, nullptr, false);
}

// Whether this process holds the file open.
bool HoldsOpen(const std::string& path) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == fs::path(path)) return true;
  }
  return false;
}

// One key "k1" with the containers "S" (SM2) and "R" (RSA), each with a signing certificate;
// the key starts logged out. A page of a running service, a context manager without
// contexts, and a progress clock that stands still.
class MwSign : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("ns", "KeyS", "soft-s", "libsoftskf.so", true);
    ContainerSpec rsa("R", softskf::certgen::KeyType::RSA);
    MakeKey("ns", "k1", {Sm2("S"), rsa});
    Load();
    for (const auto& c : GetCerts(CertKindSign)) {
      (c->GetContainer()->ContainerName() == "S" ? sm2_ : rsa_) = c;
    }
    ASSERT_TRUE(sm2_ && rsa_);
    dir_ = fs::path(Root()) / "sign";
    fs::create_directories(dir_);
    svc_.emplace();
    svc_->Env().clock = [] { return int64_t{1000}; };
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    fs::remove_all(dir_);
    TreeTest::TearDown();
  }

  static std::string Sn(const CertPtr& c) { return c->Parsed().serialDecimal; }
  static std::string CertB64(const CertPtr& c) { return c->GetCertB64(); }
  // A parameter with the PIN and the certificate.
  static Value With(const CertPtr& c, Value v) {
    v["sn"] = Sn(c);
    v["password"] = kUserPin;
    return v;
  }
  // A page without the helper, for frames of the wrong shape.
  Result<std::unique_ptr<mw::testing::wsclient::WsClient>> Raw() {
    mw::testing::wsclient::ClientOptions o;
    o.path = "/middleware";
    return mw::testing::wsclient::WsClient::Connect(svc_->Port(), o);
  }
  Result<std::string> Call(std::string_view method, const Value& param) {
    return page_->Call(method, param.dump());
  }
  std::string File(const std::string& name, std::string_view content) {
    auto p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A signResult checked against the certificate it names and its algorithm.
  void ExpectSignedBy(const Value& result, const CertPtr& cert, const std::string& alg,
                      std::string_view data) {
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["cert"], CertB64(cert));
    EXPECT_EQ(result["alg"], alg);
    EXPECT_TRUE(OpensslVerifies(result["cert"].get<std::string>(), data,
                                result["signature"].get<std::string>(), MdOf(alg)))
        << alg << " " << result.dump();
  }

  CertPtr sm2_, rsa_;
  fs::path dir_;
  std::optional<MwTestService> svc_;
  std::unique_ptr<MwPage> page_;
};

TEST_F(MwSign, SignaturesOfDataBatchesAndFilesVerifyWithOpenssl) {
  struct Case {
    CertPtr cert;
    std::string alg;       // asked
    std::string expected;  // answered
  };
  const std::string content(10000, 'z');
  const std::string file = File("ten-k", content);
  for (const Case& c :
       {Case{sm2_, "", "SM3_SM2"}, Case{sm2_, "sm3_sm2", "SM3_SM2"}, Case{rsa_, "", "SHA256_RSA"},
        Case{rsa_, "Sha1_Rsa", "SHA1_RSA"}, Case{rsa_, "SHA256_RSA", "SHA256_RSA"}}) {
    SCOPED_TRACE(c.expected + " asked as '" + c.alg + "'");
    auto r = Parse(Call("Sign", With(c.cert, {{"data", kData}, {"alg", c.alg}})));
    ASSERT_EQ(r["ret"], 0) << r.dump();
    ExpectSignedBy(r["result"], c.cert, c.expected, kData);
    EXPECT_FALSE(OpensslVerifies(r["result"]["cert"], "other data", r["result"]["signature"],
                                 MdOf(c.expected)));
    // Key order of the reply.
    EXPECT_EQ(Call("Sign", With(c.cert, {{"data", kData}, {"alg", c.alg}}))
                  ->rfind(R"({"ret":0,"result":{"cert":")", 0),
              0u);

    const std::vector<std::string> items = {"one", "two", "three"};
    r = Parse(Call("SignBatch", With(c.cert, {{"data", items}, {"alg", c.alg}})));
    ASSERT_EQ(r["ret"], 0) << r.dump();
    ASSERT_EQ(r["result"].size(), 3u);
    for (size_t i = 0; i < items.size(); ++i)
      ExpectSignedBy(r["result"][i], c.cert, c.expected, items[i]);

    r = Parse(Call("SignFile", With(c.cert, {{"file", file}, {"alg", c.alg}})));
    ASSERT_EQ(r["ret"], 0) << r.dump();
    ExpectSignedBy(r["result"], c.cert, c.expected, content);
  }

  // The data's form: Base64 bytes, and text sent in GBK.
  auto r =
      Parse(Call("Sign", With(sm2_, {{"data", B64("\x01\x02\xff")}, {"dataFormat", "base64"}})));
  ExpectSignedBy(r["result"], sm2_, "SM3_SM2", "\x01\x02\xff");
  r = Parse(Call("Sign", With(rsa_, {{"data", "中文"}, {"charset", "GBK"}})));
  ExpectSignedBy(r["result"], rsa_, "SHA256_RSA", "\xd6\xd0\xce\xc4");

  // An empty file signs the digest of no data.
  r = Parse(Call("SignFile", With(sm2_, {{"file", File("empty", "")}})));
  ExpectSignedBy(r["result"], sm2_, "SM3_SM2", "");
}

TEST_F(MwSign, RefusalsAndBadParameters) {
  const std::string sm2 = CertB64(sm2_), rsa = CertB64(rsa_);
  struct Case {
    std::string method;
    Value param;        // null: the empty parameter text
    std::string reply;  // exact; or the beginning when it ends in "*"
  };
  const std::string notSm2 = R"({"ret":-1,"msg":"证书不是SM2算法证书，不能执行SM2预处理"})";
  // A FIFO with no writer would hold the call (and its table's lock) for good.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string notRegular = R"({"ret":-1,"msg":"open )" + fifo + R"(: not a regular file"})";
  const Case cases[] = {
      {"Sign", nullptr, kParamError},
      {"Sign", With(sm2_, {{"data", ""}, {"hash", ""}}), kParamError},
      {"Sign", {{"sn", 5}, {"data", "x"}}, kParamError},
      {"Sign", With(sm2_, {{"data", "x"}, {"alg", "sha256_rsa"}}),
       R"({"ret":-1,"msg":"证书不支持此签名算法"})"},
      {"Sign", With(rsa_, {{"data", "x"}, {"alg", "sm3_sm2"}}),
       R"({"ret":-1,"msg":"证书不支持此签名算法"})"},
      {"Sign", With(sm2_, {{"data", "x"}, {"alg", "md5_rsa"}}),
       R"({"ret":-1,"msg":"不支持的签名算法：MD5_RSA"})"},
      {"Sign", {{"sn", "1"}, {"data", "x"}}, R"({"ret":-1,"msg":"指定的证书不存在"})"},
      {"Sign", {{"sn", Sn(sm2_)}, {"data", "x"}, {"password", "00000000"}}, R"({"ret":-*)"},
      {"Sign", With(sm2_, {{"hash", "@@@@"}}), R"({"ret":-1,"msg":"illegal base64*)"},
      {"Sign", With(rsa_, {{"hash", B64(std::string(31, 'h'))}}),
       R"({"ret":-1,"msg":"摘要长度不正确"})"},
      {"Sign", With(sm2_, {{"data", "@"}, {"dataFormat", "base64"}}),
       R"({"ret":-1,"msg":"illegal base64*)"},
      {"SignBatch", nullptr, kParamError},
      {"SignBatch", With(sm2_, {{"data", Value::array()}, {"hash", Value::array()}}), kParamError},
      {"SignBatch", With(sm2_, {{"data", "not an array"}}), kParamError},
      {"SignFile", With(sm2_, {}), kParamError},
      {"SignFile", With(sm2_, {{"file", "/nonexistent/f"}}),
       R"({"ret":-1,"msg":"open /nonexistent/f: No such file or directory"})"},
      {"SignFile", With(rsa_, {{"file", "/nonexistent/f"}, {"alg", "SM3_SM2"}}),
       R"({"ret":-1,"msg":"open /nonexistent/f*)"},
      {"SignFile", With(sm2_, {{"file", fifo}}), notRegular},
      {"SignFile", With(sm2_, {{"file", dir_.string()}}),
       R"({"ret":-1,"msg":"open )" + dir_.string() + R"(: not a regular file"})"},
      {"SignPreHash", {{"data", "x"}}, kParamError},
      {"SignPreHash", {{"alg", "SM3_SM2"}, {"cert", sm2}}, kParamError},
      {"SignPreHash", {{"data", "x"}, {"alg", "SM3_SM2"}, {"cert", rsa}}, notSm2},
      {"SignPreHash", {{"data", "x"}, {"alg", "SM3_SM2"}}, R"({"ret":-*)"},
      {"SignPreHash",
       {{"data", "x"}, {"alg", "SM3_SM2"}, {"cert", sm2}, {"userId", "@"}},
       R"({"ret":-1,"msg":"illegal base64*)"},
      {"SignPreHash",
       {{"data", "x"}, {"alg", "SHA512_RSA"}},
       R"({"ret":-1,"msg":"不支持的签名算法：SHA512_RSA"})"},
      {"VerifySign", nullptr, kParamError},
      {"VerifySign", {{"data", "x"}, {"signature", "c2ln"}}, kParamError},
      {"VerifySign", {{"data", "x"}, {"cert", sm2}}, kParamError},
      {"VerifySign", {{"cert", sm2}, {"signature", "c2ln"}}, kParamError},
      {"VerifySign",
       {{"data", "x"}, {"cert", sm2}, {"signature", "c2ln"}, {"context", "nope"}},
       R"({"ret":-1,"msg":"找不到验证环境nope"})"},
      {"VerifySign", {{"data", "x"}, {"cert", "AAAA"}, {"signature", "c2ln"}}, R"({"ret":-*)"},
      {"VerifySignBatch",
       {{"cert", sm2}, {"data", {"a", "b"}}, {"signature", {"c2ln"}}},
       kParamError},
      {"VerifySignBatch", {{"cert", sm2}, {"data", {"a"}}}, kParamError},
      {"VerifySignBatch",
       {{"data", {"a", "b"}}, {"certs", {sm2}}, {"signature", {"c2ln", "c2ln"}}},
       kParamError},
      // The hash form without a certificate for every element.
      {"VerifySignBatch", {{"hash", {"aGFzaA=="}}, {"signature", {"c2ln"}}}, kParamError},
      {"VerifySignBatch",
       {{"cert", sm2}, {"hash", {"aGFzaA==", "aGFzaA=="}}, {"signature", {"c2ln"}}},
       kParamError},
      {"VerifySignFile", {{"file", "/x"}, {"cert", sm2}}, kParamError},
      {"VerifySignFile",
       {{"file", "/nonexistent/f"}, {"cert", sm2}, {"signature", "c2ln"}},
       R"({"ret":-1,"msg":"open /nonexistent/f: No such file or directory"})"},
      {"VerifySignFile", {{"file", fifo}, {"cert", sm2}, {"signature", "c2ln"}}, notRegular},
  };
  for (const auto& c : cases) {
    auto r = page_->Call(c.method, c.param.is_null() ? "" : c.param.dump());
    ASSERT_TRUE(r) << r.error().message;
    if (!c.reply.empty() && c.reply.back() == '*') {
      EXPECT_EQ(r->rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u)
          << c.method << " " << c.param.dump() << " → " << *r;
    } else {
      EXPECT_EQ(*r, c.reply) << c.method << " " << c.param.dump();
    }
  }
  // SM3_SM2 over a file needs an SM2 certificate.
  EXPECT_EQ(*Call("SignFile", With(rsa_, {{"file", File("f", "x")}, {"alg", "SM3_SM2"}})), notSm2);
  EXPECT_EQ(
      *Call("VerifySignFile",
            {{"file", File("f", "x")}, {"cert", rsa}, {"signature", "c2ln"}, {"alg", "SM3_SM2"}}),
      notSm2);
}

TEST_F(MwSign, PreHashPath) {
  const std::string sm2 = CertB64(sm2_);
  // The SM2 pre-hash signed as a hash is a signature over the data.
  auto h = Parse(Call("SignPreHash", {{"cert", sm2}, {"data", kData}, {"alg", "sm3_sm2"}}));
  ASSERT_EQ(h["ret"], 0) << h.dump();
  ASSERT_EQ(Unb64(h["hash"].get<std::string>()).size(), 32u);
  auto r = Parse(Call("Sign", With(sm2_, {{"hash", h["hash"]}})));
  ExpectSignedBy(r["result"], sm2_, "SM3_SM2", kData);
  for (Value by : {Value{{"data", kData}}, Value{{"hash", h["hash"]}}}) {
    by["cert"] = sm2;
    by["signature"] = r["result"]["signature"];
    EXPECT_EQ(*Call("VerifySign", by), R"({"ret":0})") << by.dump();
  }

  // Another signer identity goes into Z.
  h = Parse(
      Call("SignPreHash",
           {{"cert", sm2}, {"data", kData}, {"alg", "SM3_SM2"}, {"userId", B64("alice@example")}}));
  r = Parse(Call("Sign", With(sm2_, {{"hash", h["hash"]}})));
  EXPECT_TRUE(OpensslVerifies(sm2, kData, r["result"]["signature"], "SM3", "alice@example"));
  EXPECT_FALSE(OpensslVerifies(sm2, kData, r["result"]["signature"], "SM3"));

  // Data and hash: the data is signed, the hash ignored.
  r = Parse(Call("Sign", With(sm2_, {{"data", kData}, {"hash", B64(std::string(32, 'x'))}})));
  ExpectSignedBy(r["result"], sm2_, "SM3_SM2", kData);

  // RSA: the bare digests, without a certificate, signed as hashes.
  for (const char* alg : {"SHA1_RSA", "SHA256_RSA"}) {
    h = Parse(Call("SignPreHash", {{"data", kData}, {"alg", alg}}));
    ASSERT_EQ(h["ret"], 0) << h.dump();
    EXPECT_EQ(Unb64(h["hash"].get<std::string>()), OpensslDigest(MdOf(alg), kData));
    r = Parse(Call("SignBatch", With(rsa_, {{"hash", {h["hash"], h["hash"]}}, {"alg", alg}})));
    ASSERT_EQ(r["result"].size(), 2u) << r.dump();
    for (const auto& one : r["result"]) ExpectSignedBy(one, rsa_, alg, kData);
  }
}

TEST_F(MwSign, BatchEndsAtTheFirstFailure) {
  auto r = Call("SignBatch",
                With(sm2_, {{"data", {B64("a"), "@bad@", B64("c")}}, {"dataFormat", "base64"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind(R"({"ret":-1,"msg":"illegal base64)", 0), 0u) << *r;
  EXPECT_EQ(r->find("result"), std::string::npos) << *r;
  // The hash list is used only without data.
  auto ok = Parse(Call("SignBatch", With(sm2_, {{"data", {"a"}}, {"hash", {"@bad@"}}})));
  ASSERT_EQ(ok["result"].size(), 1u) << ok.dump();
}

// The road of a Sign without a serial: the certificate chooser, then the PIN dialog once,
// because the key is not logged in; the next Sign asks only for the certificate.
TEST_F(MwSign, NotLoggedInAsksThePinDialogOnce) {
  SetLoginer(std::make_shared<middleware::ui::DefaultLogin>());
  SetCertSelector(std::make_shared<middleware::ui::DefaultCertSelect>());
  mw::testing::scripteddialog::ScopedDialog dialog;
  dialog->Answer("SelectCert", 1);
  dialog->Answer("LoginCert", kUserPin);
  dialog->Answer("SelectCert", 1);
  for (int i = 0; i < 2; ++i) {
    auto r = Parse(Call("Sign", {{"data", kData}}));
    ASSERT_EQ(r["ret"], 0) << r.dump();
    const auto& picked = r["result"]["cert"] == CertB64(sm2_) ? sm2_ : rsa_;
    ExpectSignedBy(r["result"], picked, picked == sm2_ ? "SM3_SM2" : "SHA256_RSA", kData);
  }
  auto calls = dialog->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Op, "SelectCert");
  EXPECT_EQ(calls[1].Op, "LoginCert");
  EXPECT_EQ(calls[1].Name, calls[0].Names.at(1));
  EXPECT_EQ(calls[2].Op, "SelectCert");
  EXPECT_EQ(dialog->Pending(), 0u);
}

TEST_F(MwSign, FileProgressOverBothProtocols) {
  const std::string content(5000, 'p');
  const std::string file = File("five-k", content);
  const auto param = With(sm2_, {{"file", file}, {"enableProgress", true}});
  // The clock stands still: the start, the first chunk, the end; each answered.
  auto r = Parse(Call("SignFile", param));
  ExpectSignedBy(r["result"], sm2_, "SM3_SM2", content);
  EXPECT_EQ(page_->ProgressSeen(),
            (std::vector<std::string>{R"({"allLength":5000,"currentLength":0})",
                                      R"({"allLength":5000,"currentLength":4096})",
                                      R"({"allLength":5000,"currentLength":5000})"}));
  // An empty file: the start and the end.
  auto page = svc_->Connect();
  r = Parse(page->Call("SignFile",
                       With(rsa_, {{"file", File("empty", "")}, {"enableProgress", true}}).dump()));
  ExpectSignedBy(r["result"], rsa_, "SHA256_RSA", "");
  EXPECT_EQ(page->ProgressSeen(),
            (std::vector<std::string>{R"({"allLength":0,"currentLength":0})",
                                      R"({"allLength":0,"currentLength":0})"}));
  // The check of a file reports the same way.
  auto signedFile = Parse(Call("SignFile", With(sm2_, {{"file", file}})));
  page = svc_->Connect();
  EXPECT_EQ(*page->Call("VerifySignFile", Value{{"file", file},
                                                {"cert", CertB64(sm2_)},
                                                {"signature", signedFile["result"]["signature"]},
                                                {"enableProgress", true}}
                                              .dump()),
            R"({"ret":0})");
  EXPECT_EQ(page->ProgressSeen().size(), 3u);

  // Cancel at each frame: nothing after the cancelled frame, no signature.
  for (size_t at = 0; at < 3; ++at) {
    page = svc_->Connect();
    size_t n = 0;
    page->OnProgress(
        [&](std::string_view) { return n++ == at ? R"({"cancel":true})" : std::string("{}"); });
    EXPECT_EQ(*page->Call("SignFile", param.dump()), R"({"ret":-1,"msg":"用户取消操作"})");
    EXPECT_EQ(page->ProgressSeen().size(), at + 1);
  }

  // Protocol 1, answers of the wrong shape.
  auto c = Raw();
  ASSERT_TRUE(c) << c.error().message;
  for (std::string answer : {"3|SignFile", "x|Sign|{}", "3|SignFile|{\"cancel\":1}"}) {
    ASSERT_TRUE((*c)->SendText("1|SignFile|" + param.dump()));
    auto f = (*c)->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, R"(3|SignFile|{"allLength":5000,"currentLength":0})");
    ASSERT_TRUE((*c)->SendText(answer));
    f = (*c)->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->rfind(R"(1|SignFile|{"ret":-1,"msg":")", 0), 0u) << *f;
    if (answer != "3|SignFile|{\"cancel\":1}") {
      EXPECT_EQ(*f, R"(1|SignFile|{"ret":-1,"msg":"进度回应数据格式不正确"})") << answer;
    }
  }

  // Protocol 2: every frame carries the request's header; another id ends the method.
  c = Raw();
  ASSERT_TRUE(c);
  auto w = (*c)->Call(R"(0|{"name":"p","time":5,"version":2})");
  ASSERT_TRUE(w) << w.error().message;
  const std::string call = R"(1|SignFile|{"id":"r7"}|)" + param.dump();
  ASSERT_TRUE((*c)->SendText(call));
  for (int i = 0; i < 3; ++i) {
    auto f = (*c)->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_EQ(f->rfind(R"(3|SignFile|{"id":"r7"}|{"allLength":5000)", 0), 0u) << *f;
    ASSERT_TRUE((*c)->SendText(R"(3|SignFile|{"id":"r7"}|{})"));
  }
  auto f = (*c)->ReadText();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rfind(R"(1|SignFile|{"id":"r7"}|{"ret":0,"result":{)", 0), 0u) << *f;
  ASSERT_TRUE((*c)->SendText(call));
  ASSERT_TRUE((*c)->ReadText());
  ASSERT_TRUE((*c)->SendText(R"(3|SignFile|{"id":"r8"}|{})"));
  f = (*c)->ReadText();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, R"(1|SignFile|{"id":"r7"}|{"ret":-1,"msg":"进度回应数据中Id头不正确"})");
}

// A page that goes away, or stays silent, while the method waits for its answer ends the
// method, which closes the file.
TEST_F(MwSign, ClosedConnectionEndsSignFile) {
  const std::string file = File("wait", std::string(5000, 'w'));
  for (bool closeFrame : {true, false}) {
    auto c = Raw();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->SendText("1|SignFile|" +
                               With(sm2_, {{"file", file}, {"enableProgress", true}}).dump()));
    ASSERT_TRUE((*c)->ReadText());
    EXPECT_TRUE(HoldsOpen(file));
    if (closeFrame) {
      ASSERT_TRUE((*c)->SendClose(1000));
    }
    c->reset();
    EXPECT_TRUE(Eventually([&] { return !HoldsOpen(file); }, 5s)) << "the method still waits";
  }
  // A page that stays but never answers is given up on at the progress limit. The limit is
  // changed once the calls above have returned (only the fixture's page is left).
  ASSERT_TRUE(Eventually([&] { return svc_->Loops() == 1; }, 5s));
  svc_->Env().progressTimeout = 300ms;
  auto c = Raw();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->SendText("1|SignFile|" +
                             With(sm2_, {{"file", file}, {"enableProgress", true}}).dump()));
  ASSERT_TRUE((*c)->ReadText());
  auto f = (*c)->ReadText(5s);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, R"(1|SignFile|{"ret":-1,"msg":"等待进度回应超时"})");
  EXPECT_FALSE(HoldsOpen(file));
  // The service goes on.
  EXPECT_EQ(Parse(Call("Sign", With(sm2_, {{"data", "x"}})))["ret"], 0);
}

TEST_F(MwSign, VerifyLocallyAndThroughAContext) {
  const std::string sm2 = CertB64(sm2_), rsa = CertB64(rsa_);
  auto s = Parse(Call("Sign", With(sm2_, {{"data", kData}})));
  const std::string sig = s["result"]["signature"];
  EXPECT_EQ(*Call("VerifySign", {{"cert", sm2}, {"data", kData}, {"signature", sig}}),
            R"({"ret":0})");
  EXPECT_EQ(*Call("VerifySign", {{"cert", sm2}, {"data", "other"}, {"signature", sig}}),
            R"({"ret":-1,"msg":"签名验证失败"})");
  EXPECT_EQ(*Call("VerifySign",
                  {{"cert", sm2}, {"data", kData}, {"signature", sig}, {"alg", "SHA1_RSA"}}),
            R"({"ret":-1,"msg":"SM2算法证书仅支持SM3_SM2"})");

  // The local check looks at the signature only: an expired certificate still passes.
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "expired"}};
  spec.publicPem = key->publicPem;
  spec.keyUsage = softskf::certgen::kDigitalSignature;
  spec.notBeforeSeconds = -2 * 86400;
  spec.notAfterSeconds = -86400;
  auto expired = softskf::certgen::Issue(TestCa(softskf::certgen::KeyType::SM2), spec);
  ASSERT_TRUE(expired);
  auto esig = softskf::certgen::SignData(*key, crypto::AsBytes(std::string_view(kData)));
  ASSERT_TRUE(esig);
  const std::string expiredB64(
      B64({reinterpret_cast<const char*>(expired->der.data()), expired->der.size()}));
  EXPECT_EQ(
      *Call("VerifySign",
            {{"cert", expiredB64},
             {"data", kData},
             {"signature", B64({reinterpret_cast<const char*>(esig->data()), esig->size()})}}),
      R"({"ret":0})");

  // A named context gets the data or hash as bytes, the texts as received, and the
  // algorithm; its verdict is the reply. The default context is not asked.
  auto fake = std::make_shared<context::fake::FakeVerifyContext>("svs");
  auto other = std::make_shared<context::fake::FakeVerifyContext>("default");
  auto manager = svc_->Mw().contexts;
  manager->SetVerify("svs", fake);
  manager->SetVerify("default", other);
  manager->SetDefaultVerify("default");
  EXPECT_EQ(*Call("VerifySign", {{"cert", rsa},
                                 {"data", B64("\x01\x02")},
                                 {"dataFormat", "base64"},
                                 {"signature", "c2ln"},
                                 {"context", "svs"}}),
            R"({"ret":0})");
  EXPECT_EQ(
      *Call("VerifySign",
            {{"cert", sm2}, {"hash", B64("hash")}, {"signature", "c2ln"}, {"context", "svs"}}),
      R"({"ret":0})");
  const std::string file = File("f", "file data");
  EXPECT_EQ(*Call("VerifySignFile", {{"cert", rsa},
                                     {"file", file},
                                     {"alg", "sha1_rsa"},
                                     {"signature", "c2ln"},
                                     {"context", "svs"}}),
            R"({"ret":0})");
  fake->SetResult(Fail("证书已吊销"));
  EXPECT_EQ(*Call("VerifySign",
                  {{"cert", sm2}, {"data", "x"}, {"signature", "c2ln"}, {"context", "svs"}}),
            R"({"ret":-1,"msg":"证书已吊销"})");
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, "VerifySign");
  EXPECT_EQ(calls[0].data, (context::Bytes{1, 2}));
  EXPECT_EQ(calls[0].cert, rsa);
  EXPECT_EQ(calls[0].signature, "c2ln");
  EXPECT_EQ(calls[0].alg, 3);
  EXPECT_EQ(calls[1].op, "VerifySignHash");
  EXPECT_EQ(calls[1].data, (context::Bytes{'h', 'a', 's', 'h'}));
  EXPECT_EQ(calls[1].alg, 1);
  EXPECT_EQ(calls[2].op, "VerifySignHash");
  const std::string sha1 = OpensslDigest("SHA1", "file data");
  EXPECT_EQ(calls[2].data, context::Bytes(sha1.begin(), sha1.end()));
  EXPECT_EQ(calls[2].alg, 2);
  EXPECT_TRUE(other->Calls().empty());
}

TEST_F(MwSign, VerifyBatch) {
  const std::string sm2 = CertB64(sm2_), rsa = CertB64(rsa_);
  auto s1 = Parse(Call("Sign", With(sm2_, {{"data", "one"}})))["result"]["signature"];
  auto s2 = Parse(Call("Sign", With(rsa_, {{"data", "two"}})))["result"]["signature"];
  const std::string failed = R"({"ok":false,"errorMessage":"签名验证失败"})";
  EXPECT_EQ(
      *Call("VerifySignBatch", {{"cert", sm2}, {"data", {"one", "two"}}, {"signature", {s1, s1}}}),
      R"({"ret":0,"result":[{"ok":true,"errorMessage":""},)" + failed + "]}");
  // One algorithm per certificate: SM2 and RSA in one call.
  EXPECT_EQ(*Call("VerifySignBatch",
                  {{"certs", {sm2, rsa}}, {"data", {"one", "two"}}, {"signature", {s1, s2}}}),
            R"({"ret":0,"result":[{"ok":true,"errorMessage":""},{"ok":true,"errorMessage":""}]})");
  // The hash form, with the SM2 pre-hash.
  auto h = Parse(Call("SignPreHash", {{"cert", sm2}, {"data", "one"}, {"alg", "SM3_SM2"}}))["hash"];
  EXPECT_EQ(*Call("VerifySignBatch", {{"cert", sm2}, {"hash", {h, h}}, {"signature", {s1, s2}}}),
            R"({"ret":0,"result":[{"ok":true,"errorMessage":""},)" + failed + "]}");
  // An element that does not decode, or a certificate that does not parse, ends the call.
  auto r = Call("VerifySignBatch", {{"cert", sm2},
                                    {"data", {B64("one"), "@"}},
                                    {"dataFormat", "base64"},
                                    {"signature", {s1, s1}}});
  EXPECT_EQ(r->rfind(R"({"ret":-1,"msg":"illegal base64)", 0), 0u) << *r;
  r = Call("VerifySignBatch",
           {{"certs", {sm2, "AAAA"}}, {"data", {"one", "two"}}, {"signature", {s1, s2}}});
  EXPECT_EQ(r->rfind(R"({"ret":-)", 0), 0u) << *r;
  EXPECT_EQ(r->find("result"), std::string::npos) << *r;
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
