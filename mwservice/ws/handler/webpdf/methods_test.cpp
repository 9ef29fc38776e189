#include "mwservice/ws/handler/webpdf/methods.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/seal/ui/seal_ui.h"
#include "mwservice/ws/handler/mwapi/message_test_support.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "mwservice/ws/handler/sealapi/seal_service_test_support.h"
#include "mwservice/ws/handler/webpdf/webpdf_env.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::ws::handler::webpdf {
namespace {

using json::Value;
using mwapi::testing::Bytes;
using mwapi::testing::ByteView;
using mwapi::testing::Elements;
using mwapi::testing::Tlv;
using mwapi::testing::ToBytes;

using WebPdfTestService =
    mw::ws::handler::sealapi::testing::SetTestService<service::ServiceId::WebPdf,
                                                      webpdf::RegisterMethods>;

// ---- an independent check of seal signatures: the test's own DER walk and libcrypto ----

// The content of a BIT STRING without unused bits.
Result<ByteView> PdfBits(const Tlv& t) {
  if (t.tag != 0x03 || t.content.empty() || t.content[0] != 0)
    return Fail("not a whole BIT STRING");
  return t.content.subspan(1);
}

// The signature by the certificate's key over the signed bytes, with the digest that the
// algorithm identifier names.
Status PdfVerifyWithCert(ByteView certDer, const Tlv& algorithm, ByteView signedBytes,
                         ByteView signature) {
  const unsigned char* p = algorithm.whole.data();
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
      d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(algorithm.whole.size())), ASN1_OBJECT_free);
  int mdNid = 0, keyNid = 0;
  if (!oid || !OBJ_find_sigid_algs(OBJ_obj2nid(oid.get()), &mdNid, &keyNid)) {
    return Fail("unknown signature algorithm");
  }
  return mwapi::testing::CheckSignatureWith(OBJ_nid2sn(mdNid), certDer, signedBytes, signature);
}

// What a seal signature that verified names.
struct SignedParts {
  Bytes seal;  // the DER of the embedded seal
  Bytes dataHash;
  Bytes cert;
};

// A seal signature of either certificate-signed layout: both sign version, seal, time, data
// hash and property; GM signs the certificate and algorithm with them and puts the signature
// beside, GB puts certificate, algorithm and signature beside the signed part.
Result<SignedParts> CheckSealSignature(ByteView der) {
  MW_TRY_ASSIGN(auto&& top, Elements(der));
  if (top.size() != 1 || top[0].tag != 0x30) return Fail("not one SEQUENCE");
  MW_TRY_ASSIGN(auto&& outer, Elements(top[0].content));
  if (outer.empty() || outer[0].tag != 0x30) return Fail("no signed part");
  MW_TRY_ASSIGN(auto&& tbs, Elements(outer[0].content));
  const Tlv *cert = nullptr, *alg = nullptr, *sig = nullptr;
  if (outer.size() == 2 && tbs.size() == 7) {
    cert = &tbs[5], alg = &tbs[6], sig = &outer[1];
  } else if (outer.size() >= 4 && tbs.size() == 5) {
    cert = &outer[1], alg = &outer[2], sig = &outer[3];
  } else {
    return Fail("neither layout");
  }
  if (cert->tag != 0x04 || alg->tag != 0x06 || tbs[1].tag != 0x30) return Fail("bad members");
  MW_TRY_ASSIGN(auto&& signature, PdfBits(*sig));
  MW_TRY_ASSIGN(auto&& hash, PdfBits(tbs[3]));
  MW_TRY(PdfVerifyWithCert(cert->content, *alg, outer[0].whole, signature));
  return SignedParts{Bytes(tbs[1].whole.begin(), tbs[1].whole.end()),
                     Bytes(hash.begin(), hash.end()),
                     Bytes(cert->content.begin(), cert->content.end())};
}

// ---- replies ----

// Every failure but an unknown verifier's.
std::string Failed(const std::string& text) {
  return R"({"success":false,"error":)" + Value(text).dump() + R"(,"stamp":"","isSM2":""})";
}
std::string Stamped(const std::string& seal, const std::string& isSM2) {
  return R"({"success":true,"error":"","stamp":")" + seal + R"(","isSM2":")" + isSM2 + R"("})";
}
std::string HashParam(const Bytes& hash, Value more = Value::object()) {
  more["hash"] = common::Base64Encode(std::string(hash.begin(), hash.end()));
  return more.dump();
}
Bytes Unb64(const std::string& text) {
  auto r = common::Base64Decode(text);
  EXPECT_TRUE(r) << text;
  return r ? ToBytes(*r) : Bytes{};
}
Bytes DocumentHash(const std::string& name) {
  return mwapi::testing::Digest("SM3", ToBytes("document " + name));
}

// The fixture's keys under the stand-alone context "sa", with a seal "K3" in k2's index whose
// file is gone: it can be chosen and not read. The web-PDF service starts on its context. A
// key signature without the application's login in the service asks the login hook, which
// logs in with the right PIN.
class WebPdfTest : public sealapi::testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    middleware::SetLoginer(loginer_);
    UseConfig(R"({"stand-alone": [{"name": "sa"}]})");
    ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app2_, {Seal({k2s_}, "K3", "K3章")}));
    ASSERT_TRUE(middleware::DeleteFile(
        *app2_, std::string(seal::context::stand_alone::kSealFilePrefix) + "K3"));
    seal::ui::InstallUi();
    Start();
  }
  void TearDown() override {
    pdfPage_.reset();
    pdf_.reset();
    middleware::SetLoginer(nullptr);
    SealApiTest::TearDown();
  }

  // A fresh service on the context named so: nothing is selected.
  void Start(const std::string& context = "sa") {
    pdfPage_.reset();
    pdf_.reset();
    auto env = CaseEnvironment();
    env->webpdf = std::make_shared<WebPdfEnv>(context);
    pdf_ = std::make_unique<WebPdfTestService>(std::move(env));
    pdfPage_ = pdf_->Connect();
    ASSERT_TRUE(pdfPage_);
  }

  std::string Pdf(std::string_view method, std::string_view param = {},
                  mw::testing::wsclient::MwPage* page = nullptr) {
    if (!page) page = pdfPage_.get();
    auto r = page->Call(method, param);
    EXPECT_TRUE(r) << method << ": " << r.error();
    return r ? *r : "";
  }

  // The seal of that certificate as "sa" lists it, and its place in the chooser.
  std::pair<seal::context::SealItem, int> Listed(const std::string& sn,
                                                 const middleware::CertPtr& cert) {
    auto holder = CaseManager().GetContext("sa");
    auto items = (*holder)->ListSeal(nullptr);
    for (size_t i = 0; i < items->size(); ++i) {
      if ((*items)[i].SealSn == sn && (*items)[i].Cert == cert) {
        return {(*items)[i], static_cast<int>(i)};
      }
    }
    ADD_FAILURE() << sn << " is not listed";
    return {{}, 0};
  }
  // SelectStamp with the user choosing that seal.
  std::string Choose(const std::string& sn, const middleware::CertPtr& cert) {
    dialog_->Answer("SelectSeal", Listed(sn, cert).second);
    return Pdf("SelectStamp");
  }
  // What reading K3 fails with.
  std::string Unreadable() {
    auto holder = CaseManager().GetContext("sa");
    auto seal = (*holder)->GetSeal(Listed("K3", k2s_).first);
    EXPECT_FALSE(seal);
    return seal ? "" : seal.error().What();
  }
  // The seal signature of a successful SealHash reply.
  static Bytes SignatureOf(const std::string& reply) {
    const std::string head = R"({"success":true,"error":"","result":")";
    EXPECT_EQ(reply.rfind(head, 0), 0u) << reply;
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + 2) return {};
    return Unb64(reply.substr(head.size(), reply.size() - head.size() - 2));
  }
  // The same, checked.
  static SignedParts Signed(const std::string& reply) {
    auto parts = CheckSealSignature(SignatureOf(reply));
    EXPECT_TRUE(parts) << parts.error();
    return parts ? *parts : SignedParts{};
  }

  std::shared_ptr<middleware::testing::PinLoginer> loginer_ =
      std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
  testing::scripteddialog::ScopedDialog dialog_;
  std::unique_ptr<WebPdfTestService> pdf_;
  std::unique_ptr<mw::testing::wsclient::MwPage> pdfPage_;
};

TEST_F(WebPdfTest, TheSealIsSetOnlyByAWholeSelectStamp) {
  const Bytes hash = DocumentHash("first");
  const std::string unreadable = Unreadable();
  ASSERT_FALSE(unreadable.empty());

  EXPECT_EQ(Pdf("SealHash", HashParam(hash)), Failed("还未选择印章"));
  EXPECT_EQ(Choose("K3", k2s_), Failed(unreadable));
  EXPECT_EQ(Pdf("SealHash", HashParam(hash)), Failed("还未选择印章"));

  EXPECT_EQ(Choose("K2", k2s_), Stamped(k2seal_, "1"));
  // Neither a seal that cannot be read nor a cancelled choice replaces it.
  EXPECT_EQ(Choose("K3", k2s_), Failed(unreadable));
  dialog_->Refuse("SelectSeal", common::ui::kUserCancel);
  EXPECT_EQ(Pdf("SelectStamp"), Failed(common::ui::kUserCancel));
  EXPECT_EQ(dialog_->Calls().size(), 4u);

  // Every page of the service signs with it.
  auto other = pdf_->Connect();
  ASSERT_TRUE(other);
  const SignedParts parts = Signed(Pdf("SealHash", HashParam(hash), other.get()));
  EXPECT_EQ(parts.cert, k2s_->Der());
  EXPECT_EQ(parts.seal, Unb64(k2seal_));
  EXPECT_EQ(parts.dataHash, hash);
}

// Each seal signs with its certificate's key in its own format; the page's hash is the data
// hash as it came. The chooser offers a seal once for each certificate that holds it: RS of
// k1's RSA certificate alone once, although k1's application has three signing certificates.
TEST_F(WebPdfTest, SealHashSignsTheHashWithTheSelectedSeal) {
  const std::string rs = Seal({r_}, "RS", "公章");
  ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app1_, {rs}));
  struct Case {
    const char* sn;
    middleware::CertPtr cert;
    std::string seal, isSM2;
  } cases[] = {{"K2", k2s_, k2seal_, "1"},
               {"GB1", s1_, gb_, "1"},
               {"GM1", r_, gm_, "0"},
               {"RS", r_, rs, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn);
    EXPECT_EQ(Choose(c.sn, c.cert), Stamped(c.seal, c.isSM2));
    const Bytes hash = DocumentHash(c.sn);
    // Keys in any letter case.
    const Value param = {{"HASH", common::Base64Encode(std::string(hash.begin(), hash.end()))}};
    const SignedParts parts = Signed(Pdf("SealHash", param.dump()));
    EXPECT_EQ(parts.cert, c.cert->Der());
    EXPECT_EQ(parts.seal, Unb64(c.seal));
    EXPECT_EQ(parts.dataHash, hash);
  }
  const auto calls = dialog_->Calls();
  ASSERT_FALSE(calls.empty());
  std::map<std::string, int> offered;
  for (const auto& name : calls.back().Names) ++offered[name];
  EXPECT_EQ(offered, (std::map<std::string, int>{
                         {"合同章", 3}, {"GB章", 2}, {"公章", 1}, {"K2章", 1}, {"K3章", 1}}));
}

TEST_F(WebPdfTest, TheCheckOfSealSignaturesFindsAChangedByte) {
  ASSERT_EQ(Choose("K2", k2s_), Stamped(k2seal_, "1"));
  Bytes der = SignatureOf(Pdf("SealHash", HashParam(DocumentHash("x"))));
  ASSERT_TRUE(CheckSealSignature(der));
  der[der.size() / 2] ^= 1;
  EXPECT_FALSE(CheckSealSignature(der));
}

// In the order the steps run: the request, the context, the selection, the hash, the
// verifiers (answered with ret and msg, as the other sets answer), the signing.
TEST_F(WebPdfTest, ErrorReplies) {
  const std::string unreadable = Unreadable();
  const std::string good = HashParam(DocumentHash("e"));
  struct Case {
    const char* what;
    const char* context;
    bool selected;  // K2 chosen first
    const char* method;
    std::string param;
    std::string reply;
    std::function<void()> before = {};
  } cases[] = {
      {"no parameter", "sa", true, "SealHash", "", Failed("请求参数错误")},
      {"not JSON", "sa", true, "SealHash", "{", Failed("请求参数错误")},
      {"not an object", "sa", true, "SealHash", "[]", Failed("请求参数错误")},
      {"hash not a text", "sa", true, "SealHash", R"({"hash":5})", Failed("请求参数错误")},
      {"hash empty", "sa", true, "SealHash", R"({"hash":"","certVerify":"ghost"})",
       Failed("请求参数错误")},
      {"no context: choosing", "nope", false, "SelectStamp", "", Failed("初始化签章环境失败")},
      {"no context: signing", "nope", false, "SealHash", good, Failed("初始化签章环境失败")},
      {"the request before the context", "nope", false, "SealHash", R"({"hash":""})",
       Failed("请求参数错误")},
      {"the selection before the hash", "sa", false, "SealHash", R"({"hash":"AA=!"})",
       Failed("还未选择印章")},
      {"hash not base64", "sa", true, "SealHash", R"({"hash":"AA=!","certVerify":"ghost"})",
       Failed("illegal base64 data at input byte 2")},
      {"unknown certVerify", "sa", true, "SealHash",
       HashParam(DocumentHash("e"), {{"certVerify", "ghost"}}),
       R"({"ret":-1,"msg":"证书验证实例不存在"})"},
      {"unknown sealVerify", "sa", true, "SealHash",
       HashParam(DocumentHash("e"), {{"sealVerify", "ghost"}}),
       R"({"ret":-1,"msg":"印章验证实例不存在"})"},
      {"both unknown", "sa", true, "SealHash",
       HashParam(DocumentHash("e"), {{"certVerify", "ghost"}, {"sealVerify", "ghost"}}),
       R"({"ret":-1,"msg":"证书验证实例不存在"})"},
      {"no chooser", "sa", false, "SelectStamp", "", Failed("没有设置印章选择接口实现"),
       [&] { sealEnv_->selector.Set(nullptr); }},
      // These last two take the seals away.
      {"the seal gone before signing", "sa", true, "SealHash", good, Failed(unreadable),
       [&] {
         ASSERT_TRUE(middleware::DeleteFile(
             *app2_, std::string(seal::context::stand_alone::kSealFilePrefix) + "K2"));
       }},
      {"no seals", "sa", false, "SelectStamp", "", Failed("没有找到印章"),
       [&] {
         for (const auto& app : {app1_, app2_}) {
           ASSERT_TRUE(middleware::DeleteFile(*app, seal::context::stand_alone::kSealIndexFile));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.context);
    seal::ui::InstallUi();
    if (c.selected) {
      ASSERT_EQ(Choose("K2", k2s_), Stamped(k2seal_, "1"));
    }
    if (c.before) c.before();
    EXPECT_EQ(Pdf(c.method, c.param), c.reply);
  }
}

TEST(WebPdfExtInfoTest, TheDocumentIsNamedAfterTheHashAndTheSoftwareAfterTheContext) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  struct Case {
    std::string context;
    int type;
  } cases[] = {{"stand-alone", 1},
               {"pdf-stand-alone", 1},
               {"stand-alone-pdf", 2},
               {"stand-alon", 2},
               {"", 2}};
  const Bytes hash = {0x0A, 0xFF};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    const seal::asn1::SignatureExtInfo ext = GetSignatureExtInfo(c.context, hash);
    EXPECT_EQ(ext.DocName, "0aff.pdf");
    ASSERT_TRUE(ext.SealSoftVersion && ext.AppInfo && ext.HostInfo);
    EXPECT_EQ(ext.SealSoftVersion->SealSoftType, c.type);
    EXPECT_EQ(ext.SealSoftVersion->SealSoftVersion, c.context);
    EXPECT_EQ(ext.AppInfo->Name, "zavroMiddleware");
    EXPECT_EQ(ext.AppInfo->Version, "1.1.0");
    EXPECT_EQ(ext.HostInfo->Ip, "unknown");
    EXPECT_EQ(ext.HostInfo->MacAddress, "unknown");
    EXPECT_EQ(ext.HostInfo->ComputerName, host);
    EXPECT_EQ(ext.DocProperty, "");
    EXPECT_EQ(ext.SignatureFormat, "");
    EXPECT_FALSE(ext.EnableTimeStamp);
  }
}

}  // namespace
}  // namespace mw::ws::handler::webpdf
