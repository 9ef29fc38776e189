#include "mwservice/ws/handler/webseal/verify.h"

#include <gtest/gtest.h>

#include <string>

#include "mwservice/common/alg.h"
#include "mwservice/common/data.h"
#include "mwservice/common/json.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/ws/handler/webseal/webseal_test_support.h"

namespace mw::ws::handler::webseal::verify_test {
namespace {

using json::Value;
using sealapi::testing::Refusal;

constexpr char kContent[] = "合同原文";
const seal::asn1::Bytes kHandPicture = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};

std::string Gbk(const std::string& text) { return common::Utf8ToGbk(text).value(); }

// Seal signatures of S1 over the GBK bytes of the content without a seal: P7 with a
// hand-sign picture as the context's HandSign makes them, and P7 without any picture.
class WebSealVerifyTest : public testing::WebSealTest {
 protected:
  std::shared_ptr<seal::manager::SealContextHolder> Holder() {
    return CaseManager().GetContext("sa").value();
  }
  std::string HandSigned(const std::string& content) {
    auto sig = Holder()->HandSign(s1_->Parsed().serialDecimal, {kHandPicture},
                                  crypto::AsBytes(Gbk(content)), nullptr, nullptr);
    EXPECT_TRUE(sig) << sig.error();
    return sig.value_or("");
  }
  std::string WithoutPicture(const std::string& content) {
    const std::string gbk = Gbk(content);
    seal::context::DeviceCertSigner signer(s1_);
    seal::asn1::SignatureCreateParam p;
    p.Data = seal::asn1::Bytes(gbk.begin(), gbk.end());
    p.SignTime = common::der::Time::FromSystemTime(std::chrono::system_clock::now());
    p.HashAlg = common::kDigestSM3;
    p.SignAlg = common::kSignSM3_SM2;
    p.Signer = &signer;
    p.FormatType = "P7";
    auto sig = seal::asn1::CreateSignatureB64(p);
    EXPECT_TRUE(sig) << sig.error();
    return sig.value_or("");
  }
  std::string Verify(const std::string& content, const std::string& sig) {
    return Call("VerifyAndShowSealWithResult",
                Value{{"content", content}, {"encode", 1}, {"result", sig}}.dump());
  }
  std::string Picture() { return Call("GetVerifySealPic", ""); }
  std::string Outcome() {
    return Call("GetVerifyResult", "{}") + Call("GetVerifyResultMessage", "{}");
  }
  static std::string PictureReply(const std::string& b64) {
    return Value{{"ret", 0}, {"verifysealpic", b64}}.dump();
  }
};

TEST_F(WebSealVerifyTest, APictureIsKeptUntilASealOrAnotherPictureTakesItsPlace) {
  const std::string hand = HandSigned(kContent), bare = WithoutPicture(kContent);
  const std::string gm =
      Ok("SignAndSealForResult",
         Value{{"sn", "GM1"}, {"content", kContent}, {"encode", 1}}.dump())["result"];
  const std::string handPic = PictureReply(seal::asn1::Base64(kHandPicture));
  const std::string sealPic = PictureReply("iVBORw==");  // the test seals' picture
  const std::string ok = R"({"ret":0,"result":0}{"ret":0,"msg":""})";

  // A P7 signature without seal: its hand-sign picture, no current seal.
  EXPECT_EQ(Verify(kContent, hand), R"({"ret":0})");
  EXPECT_EQ(Outcome(), ok);
  EXPECT_EQ(Picture(), handPic);
  EXPECT_EQ(Call("GetCurrentSealInfo", R"({"name":"sn"})"), Refusal("未设置签章"));
  EXPECT_EQ(Call("GetHandSignPicFromResult", Value{{"sealresult", hand}}.dump()), handPic);

  // A signature with a seal: the seal's picture and information.
  EXPECT_EQ(Verify(kContent, gm), R"({"ret":0})");
  EXPECT_EQ(Picture(), sealPic);
  EXPECT_EQ(Call("GetCurrentSealInfo", R"({"name":"name"})"), R"({"name":"合同章","ret":0})");

  // Neither seal nor picture: the parser's text, and nothing kept changes.
  auto parsed = seal::asn1::ParseSignatureB64(bare);
  ASSERT_TRUE(parsed);
  const std::string noPicture =
      dynamic_cast<const seal::asn1::SignatureP7&>(**parsed).GetTextSignPic().error().message;
  EXPECT_EQ(Verify(kContent, bare), Refusal(noPicture));
  EXPECT_EQ(Call("GetHandSignPicFromResult", Value{{"sealresult", bare}}.dump()),
            Refusal(noPicture));
  EXPECT_EQ(Outcome(), ok);
  EXPECT_EQ(Picture(), sealPic);

  // A failed check is kept with its text; the seal goes and the picture shows again.
  EXPECT_EQ(Verify("另一份原文", hand), R"({"ret":0})");
  const Status direct =
      Holder()->VerifySealSignature(hand, crypto::AsBytes(Gbk("另一份原文")), nullptr);
  ASSERT_FALSE(direct);
  const std::string failed = R"({"ret":0,"msg":)" + Value(direct.error().message).dump() + "}";
  EXPECT_EQ(Outcome(), R"({"ret":0,"result":-1})" + failed);
  EXPECT_EQ(Picture(), handPic);

  // VerifyHandSign answers its check and keeps nothing.
  EXPECT_EQ(Call("VerifyHandSign", Value{{"content", kContent}, {"sealresult", gm}}.dump()),
            R"({"ret":0})");
  EXPECT_EQ(Call("VerifyHandSign", Value{{"content", "另一份原文"}, {"sealresult", hand}}.dump()),
            Refusal(direct.error().message));
  EXPECT_EQ(Call("GetVerifyResult", "{}"), R"({"ret":0,"result":-1})");
}

}  // namespace
}  // namespace mw::ws::handler::webseal::verify_test
