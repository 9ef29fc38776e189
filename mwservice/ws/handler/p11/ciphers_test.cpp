// The p11 certificate and file ciphers over a real websocket connection: files ciphered by the
// service are opened by OpenSSL's command line and the other way round, SM2 cipher texts cross
// between OpenSSL and the soft key, and refused calls leave both files as they were.
#include "mwservice/ws/handler/p11/ciphers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"

namespace mw::ws::handler::p11::testing::ciphers_test {
namespace {

namespace fs = std::filesystem;

std::string Member(const std::string& reply, const char* key) {
  auto v = json::Value::parse(reply, nullptr, false);
  EXPECT_TRUE(v.is_object() && v.value("ret", -2) == 0) << reply;
  return v.is_object() ? v.value(key, std::string("(none)")) : "(none)";
}

std::string Unb64(const std::string& b64) {
  auto r = common::Base64Decode(b64);
  EXPECT_TRUE(r) << b64;
  return r ? *r : "";
}

std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `openssl <args>`; a failure fails the test.
void OpenSsl(const std::string& args) {
  auto [status, out] = mw::testing::support::Shell("openssl " + args + " 2>&1");
  EXPECT_EQ(status, 0) << args << ": " << out;
}

constexpr char kOk[] = R"({"ret":0})";

class P11Ciphers : public P11PageTest {
 protected:
  void SetUp() override {
    P11PageTest::SetUp();
    dir_ = middleware::testing::Root() + "/p11files";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string File(const std::string& name, const std::string& content) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string SymFile(int alg, int encrypt, const std::string& key, const std::string& iv,
                      const std::string& src, const std::string& out, int overwrite = 1) {
    json::Value p{{"alg", alg},
                  {"isEncrypt", encrypt},
                  {"keyB64", common::Base64Encode(key)},
                  {"srcFilePathB64", common::Base64Encode(src)},
                  {"outFilePathB64", common::Base64Encode(out)},
                  {"isShowProgress", 1},
                  {"isOverwrite", overwrite}};
    if (!iv.empty()) p["ivB64"] = common::Base64Encode(iv);
    return Call("SymCipherFile", p.dump());
  }
  std::string Gen(const char* method, int alg, const char* key) {
    return Unb64(Member(Call(method, json::Value{{"alg", alg}}.dump()), key));
  }
  std::string dir_;
};

// The file key is 8 fresh bytes; EncryptFile writes DES ECB with PKCS#5 as OpenSSL reads it
// (an empty file: one block of padding), DecryptFile gives the bytes back, and a file OpenSSL
// encrypted opens too.
TEST_F(P11Ciphers, FileKeyEncryptFileAndDecryptFileMatchOpenSsl) {
  const std::string b64 = Member(Call("GenerateFileKeyB64"), "b64key");
  EXPECT_EQ(b64.size(), 12u);
  EXPECT_NE(Member(Call("GenerateFileKeyB64"), "b64key"), b64);
  const std::string key = Unb64(b64);
  ASSERT_EQ(key.size(), 8u);
  auto encrypt = [&](const std::string& method, const std::string& src, const std::string& dst) {
    return Call(method,
                json::Value{{"key", common::Base64Encode(key)}, {"src", src}, {"dst", dst}}.dump());
  };
  for (const std::string& plain :
       {std::string("file content 中文 over several blocks\n"), std::string()}) {
    const std::string src = File("plain", plain);
    // An existing output is emptied first.
    File("cipher", std::string(100, 'x'));
    ASSERT_EQ(encrypt("EncryptFile", src, Path("cipher")), kOk);
    EXPECT_EQ(Slurp(Path("cipher")).size(), (plain.size() / 8 + 1) * 8);
    OpenSsl("enc -d -des-ecb -provider legacy -provider default -K " + Hex(key) + " -in '" +
            Path("cipher") + "' -out '" + Path("by-openssl") + "'");
    EXPECT_EQ(Slurp(Path("by-openssl")), plain);
    ASSERT_EQ(encrypt("DecryptFile", Path("cipher"), Path("back")), kOk);
    EXPECT_EQ(Slurp(Path("back")), plain);
  }
  OpenSsl("enc -e -des-ecb -provider legacy -provider default -K " + Hex(key) + " -in '" +
          File("p2", "made by openssl") + "' -out '" + Path("c2") + "'");
  ASSERT_EQ(encrypt("DecryptFile", Path("c2"), Path("p2back")), kOk);
  EXPECT_EQ(Slurp(Path("p2back")), "made by openssl");
}

// SM4-CBC and two-key triple DES (the generator's 16-byte key) as OpenSSL reads them; a
// 24-byte triple-DES key is three-key as before; OpenSSL's SM4 output comes back.
TEST_F(P11Ciphers, SymCipherFileMatchesOpenSsl) {
  const std::string plain = "symmetric file text that is longer than a block";
  const std::string src = File("plain", plain);
  struct Case {
    int alg;
    std::string key;
    std::string iv;
    std::string openssl;
  };
  const std::string tdesKey = Gen("SymCipherGenKeyB64", 5, "b64Key");
  ASSERT_EQ(tdesKey.size(), 16u);
  const Case cases[] = {
      {17, Gen("SymCipherGenKeyB64", 17, "b64Key"), Gen("SymCipherGenIVB64", 17, "b64IV"),
       "sm4-cbc"},
      {5, tdesKey, Gen("SymCipherGenIVB64", 5, "b64IV"), "des-ede-cbc"},
      {5, tdesKey + "0123abcd", "76543210", "des-ede3-cbc"},
      {3, tdesKey, "", "des-ede -nopad"},
      {8, std::string("aes key 16 bytes"), std::string("iv of 16 bytes!!"), "aes-128-cbc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.openssl);
    const std::string input = c.alg == 3 ? File("blocks", std::string(32, 'b')) : src;
    ASSERT_EQ(SymFile(c.alg, 1, c.key, c.iv, input, Path("out")), kOk);
    OpenSsl("enc -d -" + c.openssl + " -K " + Hex(c.key) +
            (c.iv.empty() ? "" : " -iv " + Hex(c.iv)) + " -in '" + Path("out") + "' -out '" +
            Path("by-openssl") + "'");
    EXPECT_EQ(Slurp(Path("by-openssl")), Slurp(input));
  }
  const std::string key = Gen("SymCipherGenKeyB64", 16, "b64Key");
  const std::string iv = Gen("SymCipherGenIVB64", 16, "b64IV");
  OpenSsl("enc -e -sm4-cbc -K " + Hex(key) + " -iv " + Hex(iv) + " -in '" + src + "' -out '" +
          Path("sm4") + "'");
  // isEncrypt other than 1 decrypts; code 17 takes the padding off.
  ASSERT_EQ(SymFile(17, 2, key, iv, Path("sm4"), Path("sm4back"), 0), kOk);
  EXPECT_EQ(Slurp(Path("sm4back")), plain);
}

// The sizes each cipher code makes, and the codes outside the table.
TEST_F(P11Ciphers, GeneratorSizesByCode) {
  struct Size {
    int alg;
    size_t iv;
    size_t key;
  };
  for (const Size s : {Size{0, 8, 8}, Size{1, 8, 8}, Size{2, 8, 8}, Size{3, 8, 16}, Size{4, 8, 16},
                       Size{5, 8, 16}, Size{6, 16, 16}, Size{8, 16, 16}, Size{9, 16, 16},
                       Size{11, 16, 16}, Size{15, 16, 16}, Size{16, 16, 16}, Size{17, 16, 16}}) {
    EXPECT_EQ(Gen("SymCipherGenIVB64", s.alg, "b64IV").size(), s.iv) << s.alg;
    EXPECT_EQ(Gen("SymCipherGenKeyB64", s.alg, "b64Key").size(), s.key) << s.alg;
  }
  EXPECT_EQ(Gen("SymCipherGenIVB64", 0, "b64IV").size(), 8u);
  for (int alg : {12, 13, 14, 18, -1}) {
    const std::string unknown = PlainErrorReply("unknown algorithm " + std::to_string(alg));
    const std::string p = json::Value{{"alg", alg}}.dump();
    EXPECT_EQ(Call("SymCipherGenIVB64", p), unknown);
    EXPECT_EQ(Call("SymCipherGenKeyB64", p), unknown);
    EXPECT_EQ(SymFile(alg, 1, "k", "", Path("none"), Path("none2")), unknown);
  }
  // No parameter at all is code 0; a parameter that is not JSON is refused.
  EXPECT_EQ(Gen("SymCipherGenKeyB64", 0, "b64Key").size(), 8u);
  EXPECT_EQ(Call("SymCipherGenIVB64", "[1]"), kParamErrorReply);
}

// Every refusal leaves the input and an existing output as they were, and creates no output
// that was not there; an output that is the input's own file (by name or by another link) is
// refused before it is touched.
TEST_F(P11Ciphers, RefusalsLeaveBothFilesAsTheyWere) {
  const std::string plain = "input that must survive";
  const std::string before = "output that must survive";
  const std::string src = File("src", plain);
  ASSERT_EQ(::link(src.c_str(), Path("src-link").c_str()), 0);
  const std::string sm4Key(16, 'k');
  const std::string des(8, 'd');
  const std::string ivSize = PlainErrorReply("iv和分组加密块大小不一致");
  const std::string unsupported = R"({"ret":-536145877,"msg":"不支持该算法"})";
  auto desFile = [&](const char* method, const std::string& key, const std::string& s,
                     const std::string& d) {
    return Call(method, json::Value{{"key", key}, {"src", s}, {"dst", d}}.dump());
  };
  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string reply;
  };
  const Case cases[] = {
      {"EncryptFile onto its input",
       [&] { return desFile("EncryptFile", common::Base64Encode(des), src, src); },
       kParamErrorReply},
      {"DecryptFile onto a link of its input",
       [&] { return desFile("DecryptFile", common::Base64Encode(des), src, Path("src-link")); },
       kParamErrorReply},
      {"SymCipherFile overwriting its input",
       [&] { return SymFile(15, 1, sm4Key, "", src, Path("src-link"), 1); }, kParamErrorReply},
      {"SymCipherFile onto its input without overwrite",
       [&] { return SymFile(15, 1, sm4Key, "", src, src, 0); },
       PlainErrorReply("file already exists")},
      {"existing output without overwrite",
       [&] { return SymFile(15, 1, sm4Key, "", src, Path("dst"), 0); },
       PlainErrorReply("file already exists")},
      {"CBC without an IV", [&] { return SymFile(16, 1, sm4Key, "", src, Path("dst")); }, ivSize},
      {"CBC with a short IV", [&] { return SymFile(16, 1, sm4Key, "short", src, Path("dst")); },
       ivSize},
      {"SSF33", [&] { return SymFile(10, 1, sm4Key, sm4Key, src, Path("dst")); }, unsupported},
      {"SM4 key of 15 bytes",
       [&] { return SymFile(15, 1, std::string(15, 'k'), "", src, Path("dst")); },
       PlainErrorReply("sm4: invalid key size 15")},
      {"triple-DES key of 8 bytes", [&] { return SymFile(3, 1, des, "", src, Path("dst")); },
       PlainErrorReply("3des: invalid key size 8")},
      {"file key of 7 bytes",
       [&] {
         return desFile("EncryptFile", common::Base64Encode(std::string(7, 'd')), src, Path("dst"));
       },
       PlainErrorReply("des: invalid key size 7")},
      {"key not base64", [&] { return desFile("DecryptFile", "@@@@", src, Path("dst")); }, ""},
      {"missing input",
       [&] {
         return desFile("EncryptFile", common::Base64Encode(des), Path("nothing"), Path("dst"));
       },
       PlainErrorReply("open " + Path("nothing") + ": No such file or directory")},
      {"empty dst", [&] { return desFile("EncryptFile", common::Base64Encode(des), src, ""); },
       kParamErrorReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File("dst", before);
    fs::remove(Path("new"));
    const std::string reply = c.call();
    if (c.reply.empty()) {
      EXPECT_EQ(json::Value::parse(reply, nullptr, false).value("ret", 0), -1) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(Slurp(src), plain);
    EXPECT_EQ(Slurp(Path("dst")), before);
  }
  // A refused new output is not created.
  EXPECT_EQ(SymFile(16, 1, sm4Key, "", src, Path("new"), 0), ivSize);
  EXPECT_FALSE(fs::exists(Path("new")));
  // With overwrite the existing output is replaced.
  EXPECT_EQ(SymFile(17, 1, sm4Key, sm4Key, src, Path("dst"), 1), kOk);
  EXPECT_EQ(Slurp(Path("dst")).size(), 32u);
}

// SM2 encryption certificates: EncryptB64 gives the DER cipher text of GM/T 0009 (as OpenSSL
// parses it) that DecryptB64 opens on the key; what OpenSSL encrypts to the certificate's key
// the KLCert twin opens; missing data and unknown serials are refused.
TEST_F(P11Ciphers, CertificateCiphersCrossWithOpenSsl) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "0B01", "k1 enc"}});
  Load();
  middleware::CertPtr enc;
  for (const auto& c : middleware::GetCerts(middleware::CertKindCrypt)) enc = c;
  ASSERT_TRUE(enc);
  const std::string plain = "证书加密的数据";
  const std::string cipher =
      Member(Call("EncryptB64", json::Value{{"b64data", common::Base64Encode(plain)}}.dump()),
             "b64encrypted");
  File("cipher.der", Unb64(cipher));
  auto [status, parsed] =
      mw::testing::support::Shell("openssl asn1parse -inform DER -in '" + Path("cipher.der") + "'");
  ASSERT_EQ(status, 0) << parsed;
  EXPECT_NE(parsed.find("SEQUENCE"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("l=  32 prim: OCTET STRING"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("l=  " + std::to_string(plain.size()) + " prim: OCTET STRING"),
            std::string::npos)
      << parsed;
  // The key's PIN comes from the dialog when the decryption needs it.
  dialog_->Answer("LoginCert", middleware::testing::kUserPin);
  EXPECT_EQ(Call("DecryptB64", json::Value{{"b64data", cipher}}.dump()),
            R"({"ret":0,"b64decrypted":")" + common::Base64Encode(plain) + "\"}");

  File("enc.der", Unb64(enc->GetCertB64()));
  OpenSsl("x509 -inform DER -in '" + Path("enc.der") + "' -pubkey -noout -out '" + Path("pub.pem") +
          "'");
  OpenSsl("pkeyutl -encrypt -pubin -inkey '" + Path("pub.pem") + "' -in '" + File("plain", plain) +
          "' -out '" + Path("by-openssl") + "'");
  const std::string sn = CertSnLower(*enc);
  EXPECT_EQ(Call("KLCertDecryptB64",
                 json::Value{{"certSN", sn},
                             {"cipherDataB64", common::Base64Encode(Slurp(Path("by-openssl")))}}
                     .dump()),
            R"({"ret":0,"plainDataB64":")" + common::Base64Encode(plain) + "\"}");
  const std::string klCipher = Member(
      Call("KLCertEncryptB64",
           json::Value{{"certSN", sn}, {"plainDataB64", common::Base64Encode(plain)}}.dump()),
      "cipherDataB64");
  EXPECT_EQ(
      Call("KLCertDecryptB64", json::Value{{"certSN", sn}, {"cipherDataB64", klCipher}}.dump()),
      R"({"ret":0,"plainDataB64":")" + common::Base64Encode(plain) + "\"}");

  struct Case {
    const char* method;
    std::string param;
    std::string reply;
  };
  const Case cases[] = {
      {"EncryptB64", R"({"b64data":""})", kParamErrorReply},
      {"DecryptB64", "{}", kParamErrorReply},
      {"KLCertEncryptB64", R"({"certSN":"0b01","plainDataB64":""})", kParamErrorReply},
      {"KLCertDecryptB64", R"({"certSN":"0b01"})", kParamErrorReply},
      {"KLCertEncryptB64", R"({"certSN":"0B01","plainDataB64":"AA=="})",
       PlainErrorReply("找不到证书")},
      {"KLCertDecryptB64", R"({"certSN":"ffff","cipherDataB64":"AA=="})",
       PlainErrorReply("找不到证书")},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.param), c.reply) << c.method << c.param;
  // The sign certificate of the serial is taken whatever its kind.
  EXPECT_NE(Member(Call("KLCertEncryptB64", R"({"certSN":"b01","plainDataB64":"AA=="})"),
                   "cipherDataB64"),
            "(none)");
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::ciphers_test
