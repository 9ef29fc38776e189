// The p11 raw signatures and the digest over a real websocket connection, on a soft key with
// an SM2 and an RSA container; signatures checked and made by OpenSSL's EVP (SM2 with SM3 and
// the default id, RSA PKCS#1 v1.5 with SHA-1) over the GBK bytes that iconv writes.
#include "mwservice/ws/handler/p11/sign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "mwservice/ws/handler/mwapi/message_test_support.h"
#include "mwservice/ws/handler/p11/p11_sign_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace sign_test {

using mwapi::testing::CheckSignature;
using mwapi::testing::ToBytes;

constexpr char kBase64Error[] = R"({"ret":-536145903,"msg":"Base64解码失败"})";
constexpr char kOk[] = R"({"ret":0})";

// The signature by the private key in PEM: SM3 with SM2 and the default id, or SHA-1 with RSA.
std::string OpenSslSign(const std::string& pem, const std::string& data) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return "no key";
  const bool rsa = EVP_PKEY_is_a(key.get(), "RSA");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit_ex(md.get(), &pctx, rsa ? "SHA1" : "SM3", nullptr, nullptr, key.get(),
                            nullptr) != 1) {
    return "sign init";
  }
  static const char kId[] = "1234567812345678";
  if (!rsa && EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId - 1) != 1) return "sm2 id";
  size_t n = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(md.get(), nullptr, &n, in, data.size()) != 1) return "sign size";
  std::string sig(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, in, data.size()) !=
      1) {
    return "sign";
  }
  sig.resize(n);
  return sig;
}

class P11Signatures : public P11SignTest {
 protected:
  // The signature in the reply checked by OpenSSL with the container's sign certificate.
  void ExpectSignatureOver(const Value& reply, const std::string& container,
                           const std::string& data, const std::string& what) {
    const std::string sig = Unb64(reply.value("signature", ""));
    const auto cert = Container(container).signCert;
    auto st = CheckSignature(cert, ToBytes(data), ToBytes(sig));
    EXPECT_TRUE(st) << what << ": " << (st ? "" : st.error().message);
  }
};

// Every signing method signs the GBK bytes with the certificate's own algorithm, and every
// checking method accepts those and OpenSSL's signatures, and refuses one over other data.
TEST_F(P11Signatures, SignaturesVerifyWithOpenSslAndOpenSslsVerifyHere) {
  Start();
  const std::string gbk = IconvGbk(kChineseText);
  ASSERT_EQ(gbk.size(), 24u);
  const struct {
    std::string container, cn, sn;
  } keys[] = {{"S", "p11 sm2", kSm2Sn}, {"R", "p11 rsa", kRsaSn}};
  for (const auto& k : keys) {
    KeepSignCertNamed(k.cn);
    const struct {
      const char* method;
      Value param;
    } signs[] = {
        {"SignText", {{"signText", kChineseText}}},
        {"SignB64", {{"b64data", B64(gbk)}}},
        {"UnUISign", {{"certSN", k.sn}, {"b64data", B64(gbk)}}},
        {"KLCertSignText", {{"certSN", k.sn}, {"dataText", kChineseText}}},
        {"KLCertSignB64", {{"certSN", k.sn}, {"srcB64", B64(gbk)}}},
    };
    std::vector<std::string> signatures = {
        B64(OpenSslSign(Container(k.container).signKey.pem, gbk))};
    for (const auto& s : signs) {
      Value r = Ok(s.method, s.param);
      ExpectSignatureOver(r, k.container, gbk, k.cn + " " + s.method);
      signatures.push_back(r.value("signature", ""));
    }
    const std::string certB64 = B64(Text(Container(k.container).signCert));
    for (const auto& sig : signatures) {
      const struct {
        const char* method;
        Value param;
      } checks[] = {
          {"VerifySignatureB64", {{"b64data", B64(gbk)}, {"signature", sig}}},
          {"VerifySignatureB64FromCertB64",
           {{"certb64", certB64}, {"b64data", B64(gbk)}, {"signature", sig}}},
          {"KLCertVerifySignatureText",
           {{"certSN", k.sn}, {"data", kChineseText}, {"signature", sig}}},
          {"KLCertVerifySignatureB64",
           {{"certSN", k.sn}, {"srcB64", B64(gbk)}, {"signature", sig}}},
      };
      for (const auto& c : checks) {
        EXPECT_EQ(Ask(c.method, c.param), kOk) << k.cn << " " << c.method;
        Value other = c.param;
        if (other.contains("data")) {
          other["data"] = "另一段原文";
        } else {
          other[other.contains("srcB64") ? "srcB64" : "b64data"] = B64("other");
        }
        EXPECT_EQ(Ask(c.method, other).rfind(R"({"ret":-1,"msg":")", 0), 0u)
            << k.cn << " " << c.method;
      }
    }
    // Another key's signature over the same bytes.
    EXPECT_EQ(Ask("KLCertVerifySignatureB64", {{"certSN", k.container == "S" ? kRsaSn : kSm2Sn},
                                               {"srcB64", B64(gbk)},
                                               {"signature", signatures[1]}})
                  .rfind(R"({"ret":-1,"msg":")", 0),
              0u);
  }
  EXPECT_EQ(LogLines(middleware::testing::kUserPin), 0u);
}

// The faults of the signature methods, in the order the methods meet them.
TEST_F(P11Signatures, ErrorReplies) {
  Start();
  KeepSignCertNamed("p11 sm2");
  const std::string encSn = EncSn("S");
  const std::string sig =
      Ok("KLCertSignB64", {{"certSN", kSm2Sn}, {"srcB64", "AQID"}}).value("signature", "");
  const struct {
    const char* method;
    std::string param;
    std::string reply;
  } cases[] = {
      {"SignB64", R"({"b64data":"%%%%"})", kBase64Error},
      {"UnUISign", R"({"certSN":"5a3c01","b64data":"AQI"})", kBase64Error},
      {"KLCertSignB64", R"({"certSN":"5a3c01","srcB64":"A Q=="})", kBase64Error},
      {"SignLargeDataB64", R"({"dataB64":"%%%%","packNum":0})", kBase64Error},
      {"VerifySignatureB64", R"({"b64data":"%%%%","signature":"AQID"})",
       PlainErrorReply("illegal base64 data at input byte 0")},
      {"KLCertVerifySignatureB64", R"({"certSN":"5a3c01","srcB64":"AQID","signature":"%%%%"})",
       PlainErrorReply("illegal base64 data at input byte 0")},
      // The certificate is looked for before the data is decoded.
      {"UnUISign", R"({"certSN":"nope","b64data":"%%%%"})", PlainErrorReply("找不到对应的证书")},
      {"UnUISign", R"({"certSN":"5A3C01","b64data":"AQID"})", PlainErrorReply("找不到对应的证书")},
      {"UnUISign", R"({"b64data":"AQID"})", PlainErrorReply("找不到对应的证书")},
      {"KLCertSignB64", R"({"certSN":"nope","srcB64":"%%%%"})", PlainErrorReply("找不到证书")},
      {"KLCertVerifySignatureText", R"({"certSN":"nope","data":"x","signature":"AQID"})",
       PlainErrorReply("找不到证书")},
      {"SignText", R"({})", PlainErrorReply("原文不能为空")},
      {"SignB64", R"({"b64data":""})", PlainErrorReply("原文不能为空")},
      {"KLCertSignText", R"({"certSN":")" + encSn + R"(","dataText":"x"})",
       PlainErrorReply("证书不是签名证书，不能用于签名")},
      {"KLCertVerifySignatureText",
       R"({"certSN":"5a3c01","data":"y","signature":")" + sig + R"("})",
       PlainErrorReply("签名验证失败")},
      {"VerifySignatureB64FromCertB64", R"({"certb64":"AQID","b64data":"AQID","signature":"AQID"})",
       ""},
      {"SignText", "", kParamErrorReply},
      {"SignText", R"({"signText":1})", kParamErrorReply},
      {"KLCertSignText", R"({"certSN":"5a3c01"})", kParamErrorReply},
      {"KLCertSignB64", R"({"srcB64":"AQID"})", kParamErrorReply},
      {"VerifySignatureB64", R"({"b64data":"AQID"})", kParamErrorReply},
      {"VerifySignatureB64FromCertB64", R"({"b64data":"AQID","signature":"AQID"})",
       kParamErrorReply},
      {"KLCertVerifySignatureB64", R"({"certSN":"5a3c01","signature":"AQID"})", kParamErrorReply},
      {"SignLargeDataB64", R"({"packNum":1})", kParamErrorReply},
      {"Digest", R"({"digestalg":"SM3"})", kParamErrorReply},
  };
  for (const auto& c : cases) {
    auto r = page_->Call(c.method, c.param);
    ASSERT_TRUE(r) << c.method;
    if (c.reply.empty()) {
      EXPECT_EQ(r->rfind(R"({"ret":-1,"msg":")", 0), 0u) << c.method << " " << *r;
    } else {
      EXPECT_EQ(*r, c.reply) << c.method << " " << c.param;
    }
  }
}

// The digest follows a signing certificate named by certSn, else digestalg as sent; checked
// against OpenSSL's digests.
TEST_F(P11Signatures, DigestNamesAndCertificates) {
  Start();
  const std::string data = IconvGbk(kChineseText);
  using mwapi::testing::Digest;
  auto hashed = [&](const char* name) {
    auto d = Digest(name, ToBytes(data));
    return B64(std::string(d.begin(), d.end()));
  };
  const struct {
    std::string certSn, digestalg;
    std::string reply;
  } cases[] = {
      {kSm2Sn, "SHA256", R"({"ret":0,"digest":")" + hashed("SM3") + R"(","digestalg":"SM3"})"},
      {kRsaSn, "sm3", R"({"ret":0,"digest":")" + hashed("SHA1") + R"(","digestalg":"SHA1"})"},
      {"", "sha256", R"({"ret":0,"digest":")" + hashed("SHA256") + R"(","digestalg":"sha256"})"},
      {"nope", "Md5", R"({"ret":0,"digest":")" + hashed("MD5") + R"(","digestalg":"Md5"})"},
      // Only signing certificates decide; upper-case serials name none.
      {EncSn("S"), "sha1", R"({"ret":0,"digest":")" + hashed("SHA1") + R"(","digestalg":"sha1"})"},
      {"5A3C01", "SHA256",
       R"({"ret":0,"digest":")" + hashed("SHA256") + R"(","digestalg":"SHA256"})"},
      {"nope", "", PlainErrorReply("不支持的摘要算法：")},
      {"", "sha512", PlainErrorReply("不支持的摘要算法：SHA512")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Ask("Digest", {{"certSn", c.certSn}, {"b64data", B64(data)}, {"digestalg", c.digestalg}}),
        c.reply)
        << c.certSn << " " << c.digestalg;
  }
  EXPECT_EQ(Ask("Digest", {{"b64data", "%%%%"}, {"digestalg", "SM3"}}),
            PlainErrorReply("illegal base64 data at input byte 0"));
}

class P11LargeData : public P11Signatures {
 protected:
  // One piece on a connection of its own, as older pages send them.
  std::string Piece(const std::string& piece, int64_t packNum, int64_t curIndex) {
    auto page = svc_->Connect();
    if (!page) return "no page";
    return Ask(*page, "SignLargeDataB64",
               {{"dataB64", piece}, {"packNum", packNum}, {"curIndex", curIndex}});
  }
  static std::string NoSignature(int64_t packNum, int64_t curIndex) {
    return R"({"ret":0,"packNum":)" + std::to_string(packNum) + R"(,"curIndex":)" +
           std::to_string(curIndex) + R"(,"signature":""})";
  }
  // The signature of a last piece, checked over the data by OpenSSL.
  void ExpectSigned(const std::string& reply, const std::string& data, const std::string& what) {
    Value v = Value::parse(reply, nullptr, false);
    ASSERT_TRUE(v.is_object() && v.value("ret", -1) == 0) << what << ": " << reply;
    ExpectSignatureOver(v, "S", data, what);
  }
};

constexpr char kNoFirst[] = R"({"ret":-1,"msg":"请求分包操作未发送初始包"})";
constexpr char kTooLarge[] = R"({"ret":-1,"msg":"分包数据超过上限"})";

// Three pieces cut inside base64 groups, each on a new connection, signed as one; stray pieces
// after a signature are refused; the single-piece forms sign at once.
TEST_F(P11LargeData, PiecesCutAnywhereAreSignedAsOneAndStrayPiecesAreRefused) {
  Start();
  KeepSignCertNamed("p11 sm2");
  std::string data = IconvGbk(kChineseText);
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37);
  const std::string b64 = B64(data);
  const std::string p0 = b64.substr(0, 5), p1 = b64.substr(5, 298), p2 = b64.substr(303);
  ASSERT_NE(p2.size() % 4, 0u);

  EXPECT_EQ(Piece(p0, 3, 0), NoSignature(3, 0));
  EXPECT_EQ(Piece(p1, 3, 1), NoSignature(3, 1));
  const std::string last = Piece(p2, 3, 2);
  EXPECT_EQ(last.rfind(R"({"ret":0,"packNum":3,"curIndex":2,"signature":")", 0), 0u) << last;
  ExpectSigned(last, data, "three pieces");

  // The signing piece leaves nothing: a middle or last piece now belongs to no sequence.
  EXPECT_EQ(Piece(p1, 3, 1), kNoFirst);
  EXPECT_EQ(Piece(p2, 3, 2), kNoFirst);
  // A failed signature also leaves nothing.
  EXPECT_EQ(Piece("AQ", 2, 0), NoSignature(2, 0));
  EXPECT_EQ(Piece("I", 2, 1), kBase64Error);
  EXPECT_EQ(Piece("AQID", 2, 1), kNoFirst);

  // The next sequence is right; a second start replaces the first's pieces, and an index past
  // the count or below zero counts as the last or a middle piece.
  EXPECT_EQ(Piece("AAAA", 4, 0), NoSignature(4, 0));
  EXPECT_EQ(Piece(p0, 4, 0), NoSignature(4, 0));
  EXPECT_EQ(Piece(p1, 4, -1), NoSignature(4, -1));
  ExpectSigned(Piece(p2, 4, 9), data, "restarted");

  ExpectSigned(Piece(b64, 1, 0), data, "packNum 1");
  ExpectSigned(Piece(b64, 0, 5), data, "packNum 0");
  EXPECT_EQ(Piece(p1, 2, 1), kNoFirst);
  EXPECT_EQ(Piece(p0, -1, 0), NoSignature(-1, 0));
  ExpectSigned(Piece(p1 + p2, -1, 3), data, "packNum -1");
}

// The joined text is bounded: a piece past the bound is refused and nothing is kept; a
// sequence that fills the bound exactly is signed.
TEST_F(P11LargeData, APiecePastTheBoundIsRefusedAndNothingIsKept) {
  Start(16);
  KeepSignCertNamed("p11 sm2");
  const std::string data = "0123456789ab";  // 16 base64 characters
  const std::string b64 = B64(data);
  ASSERT_EQ(b64.size(), 16u);

  EXPECT_EQ(Piece(b64.substr(0, 10), 2, 0), NoSignature(2, 0));
  EXPECT_EQ(Piece(b64.substr(10) + "AAAA", 2, 1), kTooLarge);
  EXPECT_EQ(Piece(b64.substr(10), 2, 1), kNoFirst);
  EXPECT_EQ(Piece(b64 + "AAAA", 1, 0), kTooLarge);
  EXPECT_EQ(Piece(b64.substr(10), 3, 1), kNoFirst);

  EXPECT_EQ(Piece(b64.substr(0, 7), 3, 0), NoSignature(3, 0));
  EXPECT_EQ(Piece(b64.substr(7, 7), 3, 1), NoSignature(3, 1));
  ExpectSigned(Piece(b64.substr(14), 3, 2), data, "at the bound");
}

}  // namespace sign_test
}  // namespace mw::ws::handler::p11::testing
