// The P11 plug-in's signing, verification and encryption methods and its dispatcher's own
// replies, request by request through a host, over the test control: each case gives the
// request, the control's script, the exact reply and the calls the control must have seen.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/pluginhost/p11_cases.h"
#include "testing/pluginhost/plugin_host.h"

namespace mw::testing::pluginhost {
namespace {

// Two keys: "DEV1" with an SM2 signing certificate S1 (subject 张三) and an encryption
// certificate E1; "DEV2" with an RSA signing certificate R1.
constexpr const char* kKeys =
    R"({"devices":[{"name":"Key","sn":"DEV1","certs":[)"
    R"({"sn":"S1","kind":"sign","b64":"TUlJUzE=","subject":["张三"]},)"
    R"({"sn":"E1","kind":"encrypt","b64":"TUlJRTE="}]},)"
    R"({"name":"RSA","sn":"DEV2","certs":[{"sn":"R1","kind":"sign","b64":"TUlJUjE=","rsa":true}]}]})";

// kKeys with one more member.
std::string KeysAnd(const std::string& member) {
  std::string s = kKeys;
  s.pop_back();
  return s + "," + member + "}";
}

TEST_F(P11Methods, SigningAndVerification) {
  const std::string pick1 = KeysAnd(R"("select":{"SelectSignCert":1})");
  Run({
      {"SignText|{\"signText\":\"abc\"}",
       kKeys,
       "{\"ret\":0,\"signature\":\"T:S1:abc\"}\n",
       {"control.SelectSignCert()", "S1.SignText(\"abc\",1)"}},
      {"SignText|{}",
       pick1,
       "{\"ret\":0,\"signature\":\"T:R1:\"}\n",
       {"control.SelectSignCert()", "R1.SignText(\"\",1)"}},
      {"SignText|{\"signText\":\"x\"}",
       KeysAnd(R"("fail":{"S1.SignText":{"hr":-2146893802,"desc":"设备忙"}})"),
       "{\"msg\":\"设备忙\",\"ret\":-2146893802}\n",
       {"S1.SignText(\"x\",1)"}},
      // No signing certificate chosen: the selection's failure is the answer.
      {"SignText|{\"signText\":\"x\"}",
       KeysAnd(R"("fail":{"SelectSignCert":{"hr":-2147023673,"desc":"操作已取消"}})"),
       "{\"msg\":\"操作已取消\",\"ret\":-2147023673}\n",
       {"control.SelectSignCert()"}},
      {"SignB64|{\"b64data\":\"QUJD\"}",
       kKeys,
       "{\"ret\":0,\"signature\":\"S1:S1:QUJD\"}\n",
       {"S1.SignB64(\"QUJD\",1)"}},
      {"VerifySignatureB64|{\"b64data\":\"QUJD\",\"signature\":\"S1:S1:QUJD\"}",
       kKeys,
       "{\"ret\":0}\n",
       {"S1.VerifySignatureB64(\"QUJD\",\"S1:S1:QUJD\",1)"}},
      {"VerifySignatureB64|{\"b64data\":\"QUJD\",\"signature\":\"S1:S1:QUJE\"}",
       kKeys,
       "{\"msg\":\"签名验证失败\",\"ret\":-2147467259}\n",
       {}},
      {"VerifySignatureB64FromCertB64|{\"certb64\":\"TUlJUjE=\",\"b64data\":\"QUJD\","
       "\"signature\":\"S2:R1:QUJD\"}",
       kKeys,
       "{\"ret\":0}\n",
       {"control.CreateCertFromB64(\"TUlJUjE=\")",
        "R1.VerifySignatureB64(\"QUJD\",\"S2:R1:QUJD\",1)"}},
      {"VerifySignatureB64FromCertB64|{\"certb64\":\"bm9wZQ==\",\"b64data\":\"QUJD\"}",
       kKeys,
       "{\"msg\":\"证书格式错误\",\"ret\":-2147024809}\n",
       {}},
      {"P7SignB64|{\"b64data\":\"QUJD\"}",
       pick1,
       "{\"b64data\":\"P7:R1:QUJD\",\"ret\":0}\n",
       {"control.CreatePKCS7()", "control.SelectSignCert()", "p7#1.SetSignCert(R1)",
        "p7#1.P7SignB64(0,\"QUJD\",4)"}},
      {"P7VerifyB64|{\"b64data\":\"P7:S1:QUJD\"}",
       kKeys,
       "{\"result\":-1,\"ret\":0}\n",
       {"control.CreatePKCS7()", "p7#1.P7VerifyB64(\"P7:S1:QUJD\")"}},
      {"P7VerifyB64|{\"b64data\":\"QUJD\"}", kKeys, "{\"result\":0,\"ret\":0}\n", {}},
  });
}

TEST_F(P11Methods, EncryptionAndEnvelopes) {
  Run({
      {"EncryptB64|{\"b64data\":\"QUJD\"}",
       kKeys,
       "{\"b64encrypted\":\"E:E1:QUJD\",\"ret\":0}\n",
       {"control.SelectCryptCert()", "E1.EncryptB64(\"QUJD\")"}},
      {"DecryptB64|{\"b64data\":\"RQ==\"}",
       kKeys,
       "{\"b64decrypted\":\"D:E1:RQ==\",\"ret\":0}\n",
       {"control.SelectCryptCert()", "E1.DecryptB64(\"RQ==\")"}},
      {"EnvelopB64|{\"b64data\":\"QUJD\",\"certs\":[{\"cert\":\"Q0Ex\"},null,{\"cert\":\"Q0Ey\"}]}",
       kKeys,
       "{\"b64data\":\"ENV:Q0Ex,,Q0Ey:QUJD\",\"ret\":0}\n",
       {"control.CreatePKCS7()", "p7#1.ClearCerts()", "p7#1.AddCert(\"Q0Ex\")",
        "p7#1.AddCert(\"\")", "p7#1.AddCert(\"Q0Ey\")", "p7#1.EnvelopB64(\"QUJD\",0)"}},
      // No list, or no array: no recipient, and the control's answer decides.
      {"EnvelopB64|{\"b64data\":\"QUJD\"}",
       kKeys,
       "{\"msg\":\"没有接收者证书\",\"ret\":-2147024809}\n",
       {"p7#1.EnvelopB64(\"QUJD\",0)"}},
      {"EnvelopB64|{\"b64data\":\"QUJD\",\"certs\":{\"cert\":\"Q0Ex\"}}",
       kKeys,
       "{\"msg\":\"没有接收者证书\",\"ret\":-2147024809}\n",
       {}},
      {"EnvelopB64|{\"b64data\":\"QUJD\",\"certs\":[\"Q0Ex\"]}", kKeys, kUnknownError, {}},
      {"EnvelopB64|{\"b64data\":\"QUJD\",\"certs\":[{\"cert\":7}]}", kKeys, kUnknownError, {}},
      {"UnEnvelopB64|{\"b64data\":\"RU5W\"}",
       kKeys,
       "{\"b64data\":\"OPEN:E1:RU5W\",\"ret\":0}\n",
       {"control.CreatePKCS7()", "control.SelectCryptCert()", "p7#1.SetDecryptCert(E1)",
        "p7#1.UnEnvelopB64(\"RU5W\")"}},
  });
}

TEST_F(P11Methods, DigestByNameOrByTheCertificatesKey) {
  const std::string failed = "{\"digest\":\"\",\"digestalg\":\"\",\"msg\":\"";
  Run({
      {"Digest|{\"b64data\":\"QUJD\",\"digestalg\":\"sm3\"}",
       kKeys,
       "{\"digest\":\"H2:QUJD\",\"digestalg\":\"sm3\",\"msg\":\"\",\"ret\":0}\n",
       {"utility.Digest(\"QUJD\",2)"}},
      {"Digest|{\"b64data\":\"QUJD\",\"digestalg\":\"sha1\"}",
       kKeys,
       "{\"digest\":\"H1:QUJD\",\"digestalg\":\"sha1\",\"msg\":\"\",\"ret\":0}\n",
       {"utility.Digest(\"QUJD\",1)"}},
      {"Digest|{\"b64data\":\"QUJD\",\"digestalg\":\"md5\"}",
       kKeys,
       failed + "参数不正确\",\"ret\":-1}\n",
       {}},
      {"Digest|{\"digestalg\":\"sm3\"}", kKeys, failed + "参数不正确\",\"ret\":-1}\n", {}},
      // With a serial the key decides: RSA takes SHA-1, whatever the name says.
      {"Digest|{\"certSN\":\"R1\",\"b64data\":\"QUJD\",\"digestalg\":\"sm3\"}",
       kKeys,
       "{\"digest\":\"H1:QUJD\",\"digestalg\":\"sha1\",\"msg\":\"\",\"ret\":0}\n",
       {"R1.IsRSA()", "utility.Digest(\"QUJD\",1)"}},
      {"Digest|{\"certSN\":\"S1\",\"b64data\":\"QUJD\",\"digestalg\":\"md5\"}",
       kKeys,
       "{\"digest\":\"H2:QUJD\",\"digestalg\":\"sm3\",\"msg\":\"\",\"ret\":0}\n",
       {"S1.IsRSA()", "utility.Digest(\"QUJD\",2)"}},
      {"Digest|{\"certSN\":\"E1\",\"b64data\":\"QUJD\"}",
       kKeys,
       failed + "证书不存在\",\"ret\":-1}\n",
       {}},
      {"Digest|{\"b64data\":\"QUJD\",\"digestalg\":\"sm3\"}",
       KeysAnd(R"("fail":{"Digest":{"hr":-2147467259,"desc":"摘要失败"}})"),
       failed + "摘要失败\",\"ret\":-2147467259}\n",
       {}},
  });
}

TEST_F(P11Methods, TheDispatchersOwnReplies) {
  std::string errs;
  Json::Value v;
  const std::string bad = "{\"signText\":";
  std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
  ASSERT_FALSE(r->parse(bad.data(), bad.data() + bad.size(), &v, &errs));
  Json::Value parseFailure;
  parseFailure["msg"] = errs;
  parseFailure["ret"] = -1;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  const std::string unknownName = "{\"msg\":\"消息错误\",\"ret\":-1}\n";
  Run({
      {"SignText|{\"signText\":", kKeys, Json::writeString(w, parseFailure) + "\n", {}},
      {"NoSuchMethod|{\"signText\":", kKeys, Json::writeString(w, parseFailure) + "\n", {}},
      {"signtext|{}", kKeys, unknownName, {}},
      {"SignText |{}", kKeys, unknownName, {}},
      // Every listed name is served.
      {"GetDeviceCount|{}", kKeys, "{\"count\":2,\"ret\":0}\n", {}},
      // Parameters that are no object.
      {"SignText|[\"abc\"]", kKeys, kUnknownError, {}},
      {"SignText|\"abc\"", kKeys, kUnknownError, {}},
      // Text: a number is refused, a truth value reads as its name.
      {"SignText|{\"signText\":12}", kKeys, kUnknownError, {}},
      {"SignText|{\"signText\":true}", kKeys, "{\"ret\":0,\"signature\":\"T:S1:true\"}\n", {}},
      {"SignText|{\"signText\":null}", kKeys, "{\"ret\":0,\"signature\":\"T:S1:\"}\n", {}},
      // Integer-or-default: a text is refused; a fraction is cut, a null present reads 0.
      {"SignLargeDataB64|{\"dataB64\":\"QUJD\",\"packNum\":\"1\",\"curIndex\":0}",
       kKeys,
       kUnknownError,
       {}},
      {"SignLargeDataB64|{\"dataB64\":\"QUJD\",\"packNum\":1.9,\"curIndex\":null}",
       kKeys,
       "{\"curIndex\":0,\"packNum\":1,\"ret\":0,\"signature\":\"S1:S1:QUJD\"}\n",
       {"S1.SignB64(\"QUJD\",1)"}},
      {"SignLargeDataB64|{\"dataB64\":\"QUJD\",\"packNum\":4294967297,\"curIndex\":0}",
       kKeys,
       kUnknownError,
       {}},
      // Absent: -1, which the wrapper refuses.
      {"SignLargeDataB64|{\"dataB64\":\"QUJD\",\"curIndex\":0}",
       kKeys,
       "{\"msg\":\"大数据签名参数错误\",\"ret\":-1}\n",
       {}},
      {"SignLargeDataB64|{\"dataB64\":\"QUJD\",\"packNum\":1}",
       kKeys,
       "{\"msg\":\"大数据签名参数错误\",\"ret\":-1}\n",
       {}},
      // Text read as a number: a JSON number is refused before anything is kept.
      {"UnUISign|{\"subPacketCnt\":3,\"b64data\":\"QUJD\"}", kKeys, kUnknownError, {}},
  });
}

// Chinese text: from the page in UTF-8, through GBK, to the control in UTF-16; back in GBK
// where the reply carries the control's text as it is, in UTF-8 for messages.
TEST_F(P11Methods, ChineseTextOnItsWayThereAndBack) {
  Run({
      {"SignText|{\"signText\":\"中文签名\"}",
       kKeys,
       "{\"ret\":0,\"signature\":\"T:S1:\xD6\xD0\xCE\xC4\xC7\xA9\xC3\xFB\"}\n",
       {"S1.SignText(\"中文签名\",1)"}},
      // What GBK lacks arrives as its default character.
      {"SignText|{\"signText\":\"雪☃\"}",
       kKeys,
       "{\"ret\":0,\"signature\":\"T:S1:\xD1\xA9?\"}\n",
       {"S1.SignText(\"雪?\",1)"}},
      {"SignB64|{\"b64data\":\"QUJD\"}",
       KeysAnd(R"("fail":{"SignB64":{"hr":-2147467259,"desc":"用户取消了操作"}})"),
       "{\"msg\":\"用户取消了操作\",\"ret\":-2147467259}\n",
       {}},
  });
}

class P11Sequences : public P11Methods {
 protected:
  void SetUp() override {
    P11Methods::SetUp();
    Script(kKeys);
    host_ = std::make_unique<PluginHost>(MW_P11_PLUGIN);
    ASSERT_TRUE(host_->ok()) << host_->error();
  }
  std::string Call(const std::string& request) { return P11Methods::Call(*host_, request); }
  std::unique_ptr<PluginHost> host_;
};

TEST_F(P11Sequences, LargeDataInPiecesEachDecodedByItself) {
  auto piece = [&](const char* data, int n, int i) {
    return Call("SignLargeDataB64|{\"dataB64\":\"" + std::string(data) +
                "\",\"packNum\":" + std::to_string(n) + ",\"curIndex\":" + std::to_string(i) + "}");
  };
  const std::string refused = "{\"msg\":\"大数据签名参数错误\",\"ret\":-1}\n";
  // Cut inside Base64 groups: each piece gives what its own characters hold.
  EXPECT_EQ(piece("QUJ", 3, 0), "{\"curIndex\":0,\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(piece("VG==", 3, 2), refused);  // out of order
  EXPECT_EQ(piece("DRE", 3, 1), "{\"curIndex\":1,\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(piece("VG==", 3, 2),
            "{\"curIndex\":2,\"packNum\":3,\"ret\":0,\"signature\":\"S1:S1:QUINEVQ=\"}\n");
  EXPECT_EQ(piece("QUJD", 3, 3), refused);
  EXPECT_EQ(piece("", 3, 0), refused);

  // Index 0 starts afresh, also in the middle of a sequence; line breaks and missing
  // padding change nothing.
  EXPECT_EQ(piece("QUJD", 3, 0), "{\"curIndex\":0,\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(piece("QUJD", 3, 1), "{\"curIndex\":1,\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(piece("REVG", 2, 0), "{\"curIndex\":0,\"packNum\":2,\"ret\":0}\n");
  EXPECT_EQ(piece("R0\\r\\nhJ", 2, 1),
            "{\"curIndex\":1,\"packNum\":2,\"ret\":0,\"signature\":\"S1:S1:REVGR0hJ\"}\n");
  // Nothing joins to nothing at all.
  EXPECT_EQ(piece("====", 1, 0),
            "{\"curIndex\":0,\"packNum\":1,\"ret\":0,\"signature\":\"S1:S1:\"}\n");
}

TEST_F(P11Sequences, UnUISignGathersTextsAndAFirstPieceStartsAnew) {
  auto packet = [&](const char* count, const char* index, const char* data, const char* sn = "S1") {
    return Call("UnUISign|{\"subPacketCnt\":\"" + std::string(count) + "\",\"curPacketIndex\":\"" +
                index + "\",\"certSN\":\"" + sn + "\",\"b64data\":\"" + data + "\"}");
  };
  auto waiting = [](int n, int i) {
    return "{\"curPacketIndex\":" + std::to_string(i) +
           ",\"msg\":\"\",\"ret\":0,\"signature\":\"\","
           "\"subPacketCnt\":" +
           std::to_string(n) + "}\n";
  };
  auto signedAs = [](int n, int i, const std::string& sig) {
    return "{\"curPacketIndex\":" + std::to_string(i) + ",\"msg\":\"\",\"ret\":0,\"signature\":\"" +
           sig + "\",\"subPacketCnt\":" + std::to_string(n) + "}\n";
  };
  // The counters as atoi reads them; the pieces joined as texts.
  EXPECT_EQ(packet("3", "0", "QUJD"), waiting(3, 0));
  EXPECT_EQ(packet(" +3 pieces", "1x", "REVG"), waiting(3, 1));
  EXPECT_EQ(packet("3", "2", "R0hJ"), signedAs(3, 2, "S2:S1:QUJDREVGR0hJ"));
  const std::string log = p11control::CallLog(MW_TEST_P11CONTROL);
  EXPECT_EQ(p11control::MissingCall(log, {"S1.IsRSA()", "S1.SetNoUI(true)",
                                          "S1.SignB64(\"QUJDREVGR0hJ\",2)", "S1.SetNoUI(false)"}),
            "")
      << log;
  // An index past the count is a last piece; the RSA key takes SHA-1.
  EXPECT_EQ(packet("3", "5", "QUJD", "R1"), signedAs(3, 5, "S1:R1:QUJD"));

  // An abandoned sequence, then a request on its own: it signs only its own data.
  EXPECT_EQ(packet("3", "0", "QUJD"), waiting(3, 0));
  EXPECT_EQ(packet("3", "1", "REVG"), waiting(3, 1));
  EXPECT_EQ(Call("UnUISign|{\"certSN\":\"S1\",\"b64data\":\"R0hJ\"}"),
            signedAs(0, 0, "S2:S1:R0hJ"));
  // The same with a new sequence.
  EXPECT_EQ(packet("3", "0", "QUJD"), waiting(3, 0));
  EXPECT_EQ(packet("2", "0", "REVG"), waiting(2, 0));
  EXPECT_EQ(packet("2", "1", "R0hJ"), signedAs(2, 1, "S2:S1:REVGR0hJ"));

  // A last piece that fails empties what was gathered all the same.
  EXPECT_EQ(packet("2", "0", "QUJD"), waiting(2, 0));
  EXPECT_EQ(packet("2", "1", "REVG", "NOPE"),
            "{\"msg\":\"证书不存在\",\"ret\":-1,\"signature\":\"\"}\n");
  EXPECT_EQ(packet("2", "1", "R0hJ"), signedAs(2, 1, "S2:S1:R0hJ"));
  EXPECT_EQ(Call("UnUISign|{\"b64data\":\"QUJD\"}"),
            "{\"msg\":\"参数不正确\",\"ret\":-1,\"signature\":\"\"}\n");
  // A counter given as a number is refused before the piece is kept.
  EXPECT_EQ(packet("2", "0", "QUJD"), waiting(2, 0));
  EXPECT_EQ(Call("UnUISign|{\"subPacketCnt\":\"2\",\"curPacketIndex\":1,\"b64data\":\"REVG\"}"),
            kUnknownError);
  EXPECT_EQ(packet("2", "1", "R0hJ"), signedAs(2, 1, "S2:S1:QUJDR0hJ"));
}

}  // namespace
}  // namespace mw::testing::pluginhost
