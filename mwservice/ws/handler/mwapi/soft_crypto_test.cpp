// Software ciphers, digests, HMAC, encoding and random bytes over a real websocket connection;
// OpenSSL's command line encrypts and digests the same bytes as the independent side.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "mwservice/ws/handler/mwapi/soft_crypto.h"
#include "mwservice/ws/handler/mwapi/soft_page_test_support.h"
#include "testing/support/log_capture.h"
#include "testing/support/shell.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using json::Value;
using namespace mwapi::softpage;
using mw::testing::support::Shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that differ from position to position, so that a shifted chunk shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

class MwSoftCrypto : public SoftPageTest {
 protected:
  void SetUp() override {
    SoftPageTest::SetUp();
    KeyWith("a", "k1", {Sm2("S")});
    Load();
    StartPage("soft-tmp");
  }
  // The one member of a successful reply.
  std::string Ok(std::string_view method, const Value& param, const std::string& key) {
    auto r = Call(method, param);
    EXPECT_EQ(r["ret"], 0) << method << " " << param.dump() << " " << r.dump();
    return r.value(key, "");
  }
};

TEST_F(MwSoftCrypto, PublishedDigestAndHmacVectors) {
  const std::string jefe = B64("Jefe"), what = "what do ya want for nothing?";
  struct Case {
    std::string method;
    Value param;
    std::string key;
    std::string hex;
  };
  const Case cases[] = {
      {"Digest",
       {{"data", "abc"}},
       "digest",
       "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"Digest",
       {{"data", "abc"}, {"alg", "SHA1"}},
       "digest",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // RFC 4231 case 2, RFC 2202 cases 2.
      {"HMac",
       {{"key", jefe}, {"data", what}, {"alg", "sha256"}},
       "hmac",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"HMac",
       {{"key", jefe}, {"data", what}, {"alg", "SHA1"}},
       "hmac",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"HMac",
       {{"key", jefe}, {"data", what}, {"alg", "md5"}},
       "hmac",
       "750c783e6ab0b503eaa86e310a5db738"},
      // RFC 2202 case 6: a key longer than the block is hashed first.
      {"HMac",
       {{"key", B64(std::string(80, '\xaa'))},
        {"data", "Test Using Larger Than Block-Size Key - Hash Key First"},
        {"alg", "SHA1"}},
       "hmac",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Unb64(Ok(c.method, c.param, c.key))), c.hex);

  // HMAC-SM3, the default, as OpenSSL computes it.
  const std::string in = File("what", what);
  auto [rc, out] = Shell("openssl dgst -sm3 -hmac Jefe -r " + in);
  ASSERT_EQ(rc, 0) << out;
  const std::string want = out.substr(0, 64);
  EXPECT_EQ(Hex(Unb64(Ok("HMac", {{"key", jefe}, {"data", what}}, "hmac"))), want);
  EXPECT_EQ(Hex(Unb64(Ok("HMacFile", {{"key", jefe}, {"file", in}}, "hmac"))), want);

  const struct {
    Value param;
    std::string reply;
  } refusals[] = {
      {{{"key", jefe}}, kParamError},
      {{{"data", "x"}}, kParamError},
      {{{"key", jefe}, {"data", "x"}, {"alg", "sha384"}},
       R"({"ret":-1,"msg":"不支持的摘要算法：SHA384"})"},
      {{{"key", "%%"}, {"data", "x"}}, R"({"ret":-1,"msg":"illegal base64 data at input byte 0"})"},
  };
  for (const auto& c : refusals) EXPECT_EQ(CallText("HMac", c.param), c.reply) << c.param;
  EXPECT_EQ(CallText("HMacFile", {{"key", jefe}}), kParamError);
  EXPECT_EQ(CallText("DigestFile", Value::object()), kParamError);
  EXPECT_EQ(Call("DigestFile", {{"file", (tmp_ / "none").string()}})["ret"], -1);
}

// The OpenSSL cipher of an algorithm id and key length.
std::string OpensslName(const std::string& alg, size_t keyLen) {
  const bool cbc = alg.find("_CBC") != std::string::npos;
  const std::string base = alg.substr(0, alg.find('_'));
  std::string name = base == "SM4"   ? "sm4"
                     : base == "AES" ? "aes-" + std::to_string(keyLen * 8)
                     : base == "DES" ? "des"
                                     : "des-ede3";
  if (name == "des-ede3" && !cbc) return name;  // triple DES in ECB mode has no suffix
  return name + (cbc ? "-cbc" : "-ecb");
}

// A wrong key "decrypts" only where the padding it leaves is whole: exactly where openssl does.
TEST_F(MwSoftCrypto, WrongKeysDecryptExactlyWhereOpensslDoes) {
  const std::string key = Pattern(16), iv = Pattern(16), data = Pattern(21);
  Value p{{"alg", "SM4_CBC"},   {"key", B64(key)},   {"iv", B64(iv)},
          {"padding", "pkcs5"}, {"data", B64(data)}, {"dataFormat", "base64"}};
  auto enc = Call("EncryptSoft", p);
  ASSERT_EQ(enc["ret"], 0) << enc.dump();
  const std::string encFile = File("enc", Unb64(enc["encryptData"]));
  p.erase("data");
  p["encryptData"] = enc["encryptData"];

  std::mt19937 random(20261216);
  std::vector<std::string> keys;
  std::string keyLines;
  for (int i = 0; i < 1000; ++i) {
    std::string k(16, '\0');
    for (char& c : k) c = static_cast<char>(random() & 0xff);
    keys.push_back(k);
    keyLines += Hex(k) + "\n";
  }
  const std::string keyFile = File("keys", keyLines);
  // One shell for all the keys: a line "1" where openssl takes the padding, "0" where not.
  auto [rc, verdicts] =
      Shell("while read k; do openssl enc -d -sm4-cbc -K $k -iv " + Hex(iv) + " -in " + encFile +
            " -out /dev/null 2>/dev/null && echo 1 || echo 0; done < " + keyFile);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(verdicts.size(), 2 * keys.size());
  int accepted = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    p["key"] = B64(keys[i]);
    auto r = Call("DecryptSoft", p);
    const bool openssl = verdicts[2 * i] == '1';
    accepted += openssl;
    EXPECT_EQ(r["ret"] == 0, openssl) << i << " " << r.dump();
  }
  EXPECT_LT(accepted, 30) << "about one key in 256 leaves a whole padding by chance";
}

// Decrypted content and random bytes never reach the log; the reply's ret and msg do.
TEST_F(MwSoftCrypto, DecryptedContentAndRandomBytesStayOutOfTheLog) {
  mw::testing::support::LogCapture log;
  const std::string secret = "the decrypted secret";
  Value p{{"alg", "SM4_CBC"},   {"key", B64(Pattern(16))}, {"iv", B64(Pattern(16))},
          {"padding", "pkcs5"}, {"data", B64(secret)},     {"dataFormat", "base64"}};
  auto enc = Call("EncryptSoft", p);
  ASSERT_EQ(enc["ret"], 0) << enc.dump();
  p.erase("data");
  p["encryptData"] = enc["encryptData"];
  EXPECT_EQ(Unb64(Ok("DecryptSoft", p, "data")), secret);
  const std::string random = Ok("GetRandom", {{"randomLength", 16}}, "random");
  ASSERT_TRUE(log.WaitFor("WriteMessage: 1|GetRandom|"));  // lines reach the file a moment later
  const std::string text = log.Text();
  EXPECT_EQ(text.find(random), std::string::npos) << text;
  for (const char* line : {R"(WriteMessage: 1|GetRandom|{"random":"**********","ret":0})",
                           R"(WriteMessage: 1|DecryptSoft|{"data":"**********","ret":0})"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(MwSoftCrypto, CipherTableAgreesWithOpenssl) {
  struct Alg {
    std::string name;
    size_t key;
    size_t block;
  };
  const Alg algs[] = {{"SM4", 16, 16},     {"SM4_CBC", 16, 16}, {"AES", 16, 16},
                      {"AES_CBC", 24, 16}, {"AES_CBC", 32, 16}, {"DES", 8, 8},
                      {"DES_CBC", 8, 8},   {"DES3", 24, 8},     {"DES3_CBC", 24, 8}};
  const std::string plainFile = (tmp_ / "plain").string(), outFile = (tmp_ / "enc").string();
  for (const auto& a : algs) {
    const std::string key = Pattern(a.key + 3).substr(3), iv = Pattern(a.block);
    const bool cbc = a.name.find("_CBC") != std::string::npos;
    for (const std::string padding : {"pkcs5", "no"}) {
      for (size_t len : {15u, 16u, 17u}) {
        const std::string data = Pattern(len);
        const std::string what =
            a.name + "/" + std::to_string(a.key) + " " + padding + " " + std::to_string(len);
        File("plain", data);
        auto [rc, out] =
            Shell("openssl enc -provider legacy -provider default -e -" +
                  OpensslName(a.name, a.key) + " -K " + Hex(key) + (cbc ? " -iv " + Hex(iv) : "") +
                  (padding == "no" ? " -nopad" : "") + " -in " + plainFile + " -out " + outFile);
        Value p{{"alg", a.name},
                {"key", B64(key)},
                {"padding", padding},
                {"data", B64(data)},
                {"dataFormat", "base64"}};
        if (cbc) p["iv"] = B64(iv);
        auto r = Call("EncryptSoft", p);
        // ECB in one call takes whole blocks only, padded or not.
        if (len % a.block != 0 && (!cbc || padding == "no")) {
          EXPECT_EQ(r["ret"], -1) << what << " " << r.dump();
          continue;
        }
        ASSERT_EQ(rc, 0) << what << " " << out;
        ASSERT_EQ(r["ret"], 0) << what << " " << r.dump();
        EXPECT_EQ(Unb64(r["encryptData"]), Slurp(outFile)) << what;
        p.erase("data");
        p["encryptData"] = r["encryptData"];
        EXPECT_EQ(Unb64(Ok("DecryptSoft", p, "data")), data) << what;
      }
    }
  }

  const std::string k16 = B64(std::string(16, 'k')), iv16 = B64(std::string(16, 'i'));
  // SM4 in ECB mode with PKCS#5: a whole block of padding after 16 bytes.
  EXPECT_EQ(
      Unb64(Ok("EncryptSoft", {{"key", k16}, {"data", std::string(16, 'd')}, {"padding", "pkcs5"}},
               "encryptData"))
          .size(),
      32u);
  const struct {
    std::string method;
    Value param;
    std::string reply;  // a prefix where the text is the cipher's own
  } refusals[] = {
      {"EncryptSoft",
       {{"key", k16}, {"data", "x"}, {"alg", "SM1"}},
       R"({"ret":-536145877,"msg":"不支持该算法"})"},
      {"EncryptSoft",
       {{"key", k16}, {"data", "x"}, {"alg", "SSF33_CBC"}, {"iv", iv16}},
       R"({"ret":-536145877,"msg":"不支持该算法"})"},
      {"EncryptSoft",
       {{"key", k16}, {"data", "x"}, {"alg", "SM4-CBC"}},
       R"({"ret":-1,"msg":"不支持的算法：SM4-CBC"})"},
      {"EncryptSoft",
       {{"key", k16}, {"data", "x"}, {"padding", "PKCS5"}},
       R"({"ret":-1,"msg":"不支持的填充类型：PKCS5"})"},
      {"EncryptSoft",
       {{"key", k16}, {"data", std::string(15, 'x')}},
       R"({"ret":-1,"msg":"数据必须为分组长度整数倍"})"},
      {"EncryptSoft",
       {{"key", k16},
        {"data", "x"},
        {"alg", "sm4_cbc"},
        {"padding", "pkcs5"},
        {"iv", B64("short")}},
       R"({"ret":-1,"msg":"iv和分组加密块大小不一致"})"},
      {"EncryptSoft",
       {{"key", B64("short")}, {"data", "x"}, {"padding", "pkcs5"}},
       R"({"ret":-1,)"},
      {"EncryptSoft", {{"key", k16}}, kParamError},
      {"EncryptSoft", {{"data", "x"}}, kParamError},
      {"DecryptSoft", {{"key", k16}, {"encryptData", B64(std::string(15, 'c'))}}, R"({"ret":-1,)"},
      // PKCS#5 padding longer than the data.
      {"DecryptSoft",
       {{"key", k16}, {"encryptData", B64(std::string(16, 'c'))}, {"padding", "pkcs5"}},
       R"({"ret":-1,)"},
      {"DecryptSoft", {{"key", k16}}, kParamError},
      {"DecryptSoft", {{"encryptData", "AAAA"}}, kParamError},
  };
  for (const auto& c : refusals) {
    const std::string r = CallText(c.method, c.param);
    EXPECT_EQ(r.substr(0, c.reply.size()), c.reply)
        << c.method << " " << c.param.dump() << " " << r;
  }
}

TEST_F(MwSoftCrypto, FilesEqualTheOneShotResults) {
  const std::string key = Pattern(16), iv = Pattern(16);
  const Value cbc{{"alg", "SM4_CBC"}, {"key", B64(key)}, {"iv", B64(iv)}, {"padding", "pkcs5"}};
  const Value ecb{{"alg", "AES"}, {"key", B64(key)}, {"padding", "pkcs5"}};
  const Value& cipher = cbc;
  const std::string mac = "file key";
  const std::string ref = (tmp_ / "ref").string();
  for (size_t len : {0u, 1u, 2047u, 2048u, 2049u, 4095u, 4096u, 4097u, (1u << 20) + 1}) {
    const std::string data = Pattern(len), what = std::to_string(len);
    const std::string in = File("in", data), enc = (tmp_ / "enc").string();
    for (const Value* base : {&cbc, &ecb}) {
      const bool isCbc = base == &cbc;
      Value f = *base;
      f["file"] = in;
      f["encryptFile"] = enc;
      ASSERT_EQ(Ok("EncryptSoftFile", f, "encryptFile"), enc) << what;
      auto [rc, out] = Shell(std::string("openssl enc -e ") +
                             (isCbc ? "-sm4-cbc -iv " + Hex(iv) : "-aes-128-ecb") + " -K " +
                             Hex(key) + " -in " + in + " -out " + ref);
      ASSERT_EQ(rc, 0) << out;
      EXPECT_EQ(Slurp(enc), Slurp(ref)) << what;
      // The one-shot call takes no empty data and, in ECB, whole blocks only.
      if (len > 0 && (isCbc || len % 16 == 0)) {
        Value p = *base;
        p["data"] = B64(data);
        p["dataFormat"] = "base64";
        EXPECT_EQ(Unb64(Ok("EncryptSoft", p, "encryptData")), Slurp(enc)) << what;
      }
      f.erase("file");
      const std::string back = Ok("DecryptSoftFile", f, "file");  // a temporary file
      EXPECT_EQ(Slurp(back), data) << what;
      fs::remove(back);
    }
    for (const std::string alg : {"sm3", "sha256"}) {
      auto [rc, out] = Shell("openssl dgst -" + alg + " -r " + in);
      ASSERT_EQ(rc, 0) << out;
      EXPECT_EQ(Hex(Unb64(Ok("DigestFile", {{"file", in}, {"alg", alg}}, "digest"))),
                out.substr(0, out.find(' ')))
          << what;
      auto [rc2, out2] = Shell("openssl dgst -" + alg + " -hmac '" + mac + "' -r " + in);
      ASSERT_EQ(rc2, 0) << out2;
      EXPECT_EQ(Hex(Unb64(Ok("HMacFile", {{"file", in}, {"alg", alg}, {"key", B64(mac)}}, "hmac"))),
                out2.substr(0, out2.find(' ')))
          << what;
    }
  }
  EXPECT_EQ(TempFiles(), 0u);

  // Progress: the start, the reports, and the end, on the request's connection.
  const std::string in = File("in", Pattern(4097));
  Value p = cipher;
  p["file"] = in;
  p["enableProgress"] = true;
  const std::string enc = Ok("EncryptSoftFile", p, "encryptFile");
  auto seen = page_->ProgressSeen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), R"({"allLength":4097,"currentLength":0})");
  EXPECT_EQ(seen.back(), R"({"allLength":4097,"currentLength":4097})");
  for (const char* m : {"DigestFile", "HMacFile"}) {
    auto page = svc_->Connect();
    Value d{{"file", in}, {"enableProgress", true}, {"key", B64(mac)}};
    ASSERT_EQ(Call(m, d, page.get())["ret"], 0) << m;
    ASSERT_GE(page->ProgressSeen().size(), 3u) << m;
    EXPECT_EQ(page->ProgressSeen().back(), R"({"allLength":4097,"currentLength":4097})") << m;
  }

  // A failed call leaves no temporary file; a cancel ends the call with its text.
  Value bad = cipher;
  bad["padding"] = "no";
  bad["encryptFile"] = File("odd", std::string(20, 'o'));
  EXPECT_EQ(Call("DecryptSoftFile", bad)["ret"], -1);
  auto cancel = svc_->Connect();
  cancel->OnProgress([](std::string_view) { return std::string(R"({"cancel":true})"); });
  Value back = p;
  back.erase("file");
  back["encryptFile"] = enc;
  EXPECT_EQ(CallText("DecryptSoftFile", back, cancel.get()), R"({"ret":-1,"msg":"用户取消操作"})");
  fs::remove(enc);  // the one temporary file a call kept
  EXPECT_EQ(TempFiles(), 0u);
  Value noInput = cipher;
  noInput["encryptFile"] = enc;
  EXPECT_EQ(CallText("EncryptSoftFile", noInput), kParamError);
  noInput = cipher;
  noInput["file"] = in;
  EXPECT_EQ(CallText("DecryptSoftFile", noInput), kParamError);
}

TEST_F(MwSoftCrypto, FileCiphersRefuseTheirInputAndOutputsThatAreNoRegularFile) {
  const Value cipher{{"alg", "SM4_CBC"}, {"key", B64(Pattern(16))}, {"iv", B64(Pattern(16))}};
  const std::string data = Pattern(300 * 1024);  // more than a pipe holds
  const std::string in = File("in", data);
  const std::string link = (tmp_ / "link").string(), hard = (tmp_ / "hard").string();
  fs::create_symlink(in, link);
  fs::create_hard_link(in, hard);
  const std::string fifo = (tmp_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string output;
    std::string reply;
  };
  const Case cases[] = {
      {in, kParamError},
      {link, kParamError},
      {hard, kParamError},
      // Nobody reads the FIFO: the first full pipe would hold the call for good.
      {fifo, R"({"ret":-1,"msg":"open )" + fifo + R"(: not a regular file"})"},
      {"/dev/null", R"({"ret":-1,"msg":"open /dev/null: not a regular file"})"},
  };
  for (const auto& c : cases) {
    for (bool encrypt : {true, false}) {
      Value p = cipher;
      p[encrypt ? "file" : "encryptFile"] = in;
      p[encrypt ? "encryptFile" : "file"] = c.output;
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(CallText(encrypt ? "EncryptSoftFile" : "DecryptSoftFile", p), c.reply) << c.output;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.output;
      EXPECT_EQ(Slurp(in), data) << c.output;
    }
  }
  // The service still answers, this page and another.
  auto other = svc_->Connect();
  EXPECT_EQ(Call("Digest", {{"data", "abc"}}, other.get())["ret"], 0);
  Value p = cipher;
  p["file"] = in;
  p["encryptFile"] = (tmp_ / "out").string();
  EXPECT_EQ(Ok("EncryptSoftFile", p, "encryptFile"), p["encryptFile"]);
}

TEST_F(MwSoftCrypto, DigestStepsAcrossConnections) {
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto r = Call("DigestStep", {{"step", "init"}});
  ASSERT_EQ(r.size(), 3u) << r.dump();
  EXPECT_EQ(r["digest"], "");
  const std::string id = r["digestId"];
  EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
  auto other = svc_->Connect();
  EXPECT_EQ(CallText("DigestStep", {{"step", "update"}, {"digestId", id}, {"data", "a"}}),
            R"({"ret":0,"digestId":"","digest":""})");
  EXPECT_EQ(
      CallText("DigestStep",
               {{"step", "update"}, {"digestId", id}, {"data", "Yg=="}, {"dataFormat", "base64"}},
               other.get()),
      R"({"ret":0,"digestId":"","digest":""})");
  const std::string abc = Ok("Digest", {{"data", "abc"}}, "digest");
  const std::string ab = Ok("Digest", {{"data", "ab"}}, "digest");
  // Any other step name ends; the context goes on.
  EXPECT_EQ(CallText("DigestStep", {{"step", "final"}, {"digestId", id}}),
            R"({"ret":0,"digest":")" + ab + "\"}");
  EXPECT_EQ(Ok("DigestStep", {{"step", "end"}, {"digestId", id}}, "digest"), ab);
  Ok("DigestStep", {{"step", "update"}, {"digestId", id}, {"data", "c"}}, "digest");
  EXPECT_EQ(Ok("DigestStep", {{"step", "x"}, {"digestId", id}}, "digest"), abc);

  const std::string sha = Ok("DigestStep", {{"step", "init"}, {"alg", "md5"}}, "digestId");
  EXPECT_EQ(Ok("DigestStep", {{"step", "final"}, {"digestId", sha}}, "digest"),
            "1B2M2Y8AsgTpgAmY7PhCfg==");

  const std::string missing = R"({"ret":-1,"msg":"指定的对象不存在"})";
  const struct {
    Value param;
    std::string reply;
  } refusals[] = {
      {{{"step", ""}, {"digestId", id}}, kParamError},
      {Value::object(), kParamError},
      {{{"step", "update"}, {"digestId", id}, {"data", ""}}, kParamError},
      {{{"step", "update"}, {"data", "x"}}, kParamError},
      {{{"step", "final"}}, kParamError},
      {{{"step", "init"}, {"alg", "sha512"}}, R"({"ret":-1,"msg":"不支持的摘要算法：SHA512"})"},
      {{{"step", "update"}, {"digestId", "nope"}, {"data", "x"}}, missing},
      {{{"step", "final"}, {"digestId", "nope"}}, missing},
  };
  for (const auto& c : refusals) EXPECT_EQ(CallText("DigestStep", c.param), c.reply) << c.param;

  // A full cache drops its oldest context.
  auto& cache = svc_->Mw().objects.Raw();
  cache.Clear();
  cache.SetCap(2);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Ok("DigestStep", {{"step", "init"}}, "digestId"));
  EXPECT_EQ(CallText("DigestStep", {{"step", "final"}, {"digestId", ids[0]}}), missing);
  EXPECT_EQ(Ok("DigestStep", {{"step", "final"}, {"digestId", ids[2]}}, "digest"),
            "GrIdg1XPoX+OYRlIMegajyK+yMco/vt0ftA161CCqis=");  // SM3 of nothing
  cache.Clear();
}

TEST_F(MwSoftCrypto, EncodeDataAndRandom) {
  EXPECT_EQ(Ok("EncodeData", {{"data", "中文"}, {"fromCharset", "gbk"}, {"toDataFormat", "base64"}},
               "data"),
            "1tDOxA==");
  EXPECT_EQ(Ok("EncodeData",
               {{"data", "1tDOxA=="}, {"fromDataFormat", "base64"}, {"toCharset", "gbk"}}, "data"),
            "中文");
  EXPECT_EQ(CallText("EncodeData", Value::object()), kParamError);

  auto r = page_->Call("GetRandom", "");
  ASSERT_TRUE(r);
  const std::string rnd = Value::parse(*r)["random"];
  EXPECT_EQ(rnd.size(), 44u);
  EXPECT_EQ(Unb64(Ok("GetRandom", {{"randomLength", 1}}, "random")).size(), 1u);
  // The bound itself reaches the key, whose own limit answers.
  EXPECT_NE(CallText("GetRandom", {{"randomLength", kMaxRandomLength}}), kParamError);
  for (const Value& bad : {Value(0), Value(kMaxRandomLength + 1), Value(-1), Value("8")}) {
    EXPECT_EQ(CallText("GetRandom", {{"randomLength", bad}}), kParamError) << bad;
  }
  EXPECT_EQ(CallText("GetRandom", {{"deviceId", "nope"}}),
            R"({"ret":-1,"msg":"指定的设备不存在"})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
