#include "mwservice/ws/handler/kit/conventions.h"

#include <gtest/gtest.h>

#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"

namespace mw::ws::handler::mwapi {
namespace {

struct snRequest {
  std::string sn;
  std::string deviceId;
  int32_t count = 7;
  MW_JSON(snRequest, MW_F(sn), MW_F(deviceId), MW_F(count))
};

struct DecodeCase {
  std::string method;
  std::string param;
  bool ok;
  std::string sn;  // expected after decoding
  int32_t count;
};

TEST(DecodeParam, KeysNullTypesAndTheEmptyParameterClasses) {
  const DecodeCase cases[] = {
      {"GetCertInfo", R"({"SN":"12"})", true, "12", 7},                  // any letter case
      {"GetCertInfo", R"({"Sn":"1","sn":"2","SN":"3"})", true, "2", 7},  // exact key wins
      {"GetCertInfo", R"({"sn":"1","other":{"x":[1]}})", true, "1", 7},  // unknown keys
      {"GetCertInfo", R"({"sn":12})", false, "", 7},                     // wrong type
      {"GetCertInfo", R"({"count":"3"})", false, "", 7},
      {"GetCertInfo", R"({"sn":null,"count":null})", true, "", 7},  // null keeps defaults
      {"GetCertInfo", "null", true, "", 7},
      {"GetCertInfo", R"(["sn"])", false, "", 7},  // not an object
      {"GetCertInfo", R"("sn")", false, "", 7},
      {"GetCertInfo", "{sn:1}", false, "", 7},  // not JSON
      {"GetCertInfo", R"({"sn":"1"} x)", false, "", 7},
      {"GetCertInfo", "", false, "", 7},  // decodes always
      {"GetCerts", "", true, "", 7},      // keeps its defaults
      {"GetCerts", "null", true, "", 7},
      {"GetCerts", "[]", false, "", 7},
      {"GetDevices", "not json at all", true, "", 7},  // reads no parameter
      {"GetPasswordPolicy", R"({"sn":"5"})", true, "", 7},
  };
  for (const auto& c : cases) {
    RequestContext ctx;
    ctx.name = c.method;
    ctx.emptyParam = EmptyParamOf(c.method);  // as the mw table enters it
    ctx.param = c.param;
    snRequest req;
    auto st = kit::DecodeParam(ctx, req);
    SCOPED_TRACE(c.method + " " + c.param);
    ASSERT_EQ(bool(st), c.ok);
    if (!c.ok) {
      EXPECT_EQ(kit::ErrorReply(ctx, st.error()), R"({"ret":-535822334,"msg":"参数格式错误"})");
      continue;
    }
    EXPECT_EQ(req.sn, c.sn);
    EXPECT_EQ(req.count, c.count);
  }
}

TEST(DecodeParam, MethodClassesCoverTheWholeSet) {
  int keep = 0, ignore = 0;
  for (std::string_view m : {"GetCerts", "SelectCert", "Sign", "Reload", "FireEvent",
                             "GetSofConfig", "Unlock_CFCA", "ImportCertAndKeyPair"})
    keep += EmptyParamOf(m) == EmptyParam::Keep;
  for (std::string_view m :
       {"GetDevices", "GetDriverStatus", "GetPasswordPolicy", "SofGetUserList"})
    ignore += EmptyParamOf(m) == EmptyParam::Ignore;
  EXPECT_EQ(keep, 8);
  EXPECT_EQ(ignore, 4);
  for (std::string_view m : {"Digest", "GetCertInfo", "ChangePassword", "ConvertSn", "Logout_"})
    EXPECT_EQ(EmptyParamOf(m), EmptyParam::Decode) << m;
}

TEST(ErrorReply, SignedCodesAndPlainTexts) {
  RequestContext ctx;
  ctx.name = "X";
  EXPECT_EQ(kit::ErrorReply(ctx, WebError(ErrDeviceNotFound)),
            R"({"ret":-535822331,"msg":"找不到对应的设备"})");
  EXPECT_EQ(kit::ErrorReply(ctx, Error::Text("key said <no> & more")),
            R"({"ret":-1,"msg":"key said \u003cno\u003e \u0026 more"})");
  EXPECT_EQ(kit::ErrorReply(ctx, Error(ErrorKind::Skf, 0x0A000024, "SAR_USER_NOT_LOGGED_IN")),
            R"({"ret":-1,"msg":"SAR_USER_NOT_LOGGED_IN"})");
}

TEST(NameTables, SymmetricNames) {
  struct Case {
    std::string_view name;
    uint32_t id;
  };
  for (auto c :
       {Case{"", 0x401}, Case{"sm4", 0x401}, Case{"sm4_cbc", 0x402}, Case{"SM1", 0x101},
        Case{"Sm1_Cbc", 0x102}, Case{"SSF33_ECB", 0x201}, Case{"ssf33_cbc", 0x202},
        Case{"aes", 0x10000101}, Case{"AES_CBC", 0x10000102}, Case{"des_ecb", 0x10000201},
        Case{"DES_CBC", 0x10000202}, Case{"des3", 0x10000301}, Case{"DES3_CBC", 0x10000302}}) {
    auto id = getSymAlg(c.name);
    ASSERT_TRUE(id) << c.name;
    EXPECT_EQ(*id, c.id) << c.name;
  }
  EXPECT_EQ(getSymAlg("SM4-cbc").error().message, "不支持的算法：SM4-CBC");
  EXPECT_EQ(*getSymAlgWithDefault("", 0x10000102), 0x10000102u);
  EXPECT_EQ(*getSymAlgWithDefault("sm4", 0x10000102), 0x401u);
  EXPECT_EQ(*getEpsSymAlg(""), 0x401u);
  EXPECT_EQ(*getEpsSymAlg("sm4_cbc"), 0x402u);
  EXPECT_EQ(getEpsSymAlg("SM4").error().message, "不支持的算法：SM4");
  EXPECT_EQ(getEpsSymAlg("aes_ecb").error().message, "不支持的算法：AES_ECB");
}

TEST(NameTables, DigestSignatureAndPadding) {
  EXPECT_EQ(*getDigestAlg("sm3"), 1);
  EXPECT_EQ(*getDigestAlg("Sha1"), 2);
  EXPECT_EQ(*getDigestAlg("sha256"), 3);
  EXPECT_EQ(*getDigestAlg("MD5"), 4);
  EXPECT_EQ(getDigestAlg("").error().message, "不支持的摘要算法：");
  EXPECT_EQ(getDigestAlg("sha-256").error().message, "不支持的摘要算法：SHA-256");
  EXPECT_EQ(*getSignAlg("sm3_sm2"), 1);
  EXPECT_EQ(*getSignAlg("SHA256_RSA"), 3);
  EXPECT_EQ(getSignAlg("sm2").error().message, "不支持的签名算法：SM2");

  auto p = getCipherParam("AAECAw==", "pkcs5");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Iv, (crypto::Bytes{0, 1, 2, 3}));
  EXPECT_EQ(p->PaddingType, middleware::kPkcs5Padding);
  EXPECT_EQ(getCipherParam("", "no")->PaddingType, middleware::kNoPadding);
  EXPECT_TRUE(getCipherParam("", "")->Iv.empty());
  EXPECT_EQ(getCipherParam("", "PKCS5").error().message, "不支持的填充类型：PKCS5");
  EXPECT_EQ(getCipherParam("", "No").error().message, "不支持的填充类型：No");
  // A bad IV is the decoder's message, before the padding is looked at.
  EXPECT_EQ(getCipherParam("AA*=", "x").error().message, "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
