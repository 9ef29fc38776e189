// The p11 data objects and registry items over a real websocket connection, on soft keys with
// DEZU_ECC_APP; GBK bytes checked against the iconv tool.
#include "mwservice/ws/handler/p11/data_objects.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/ws/handler/p11/p11_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace data_objects_test {

using middleware::testing::kUserPin;

constexpr char kParamError[] = R"({"ret":-535822334,"msg":"参数格式错误"})";
constexpr char kOk[] = R"({"ret":0})";

class P11DataObjects : public P11KeyTest {
 protected:
  // The key k1 ("SN-k1") with the containers, loaded, and a page of the p11 service.
  void Start(const std::vector<P11Container>& containers = {{"C0", "p11 data"}}) {
    MakeP11Key("a", "KeyA", "k1", containers);
    Load();
    svc_ = std::make_unique<P11TestService>();
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
  }
  std::string Ask(std::string_view method, const std::string& param) {
    auto r = page_->Call(method, param);
    return r ? *r : "call failed: " + r.error().message;
  }
  // The GBK bytes of the text in base64, as the iconv tool writes them.
  static std::string IconvGbkB64(const std::string& text) {
    auto [status, out] =
        mw::testing::support::Shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t GBK | base64");
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string ReadB64(const std::string& name) {
    return Ask("KLDeviceReadDataB64", R"({"deviceSN":"SN-k1","name":")" + name + "\"}");
  }

  std::unique_ptr<P11TestService> svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

// A private object is written and read only while the application is logged in; a public
// one is written and read by anyone. Plain and KLDevice methods see the same objects.
TEST_F(P11DataObjects, APrivateObjectIsReadableOnlyAfterLoginAPublicOneWithoutPin) {
  Start();
  const std::string notLoggedIn = R"({"ret":-1,"msg":"设备还没有登录"})";
  EXPECT_EQ(Ask("WriteDataB64", R"({"name":"pub","b64data":"AQIDBAUG"})"), kOk);
  EXPECT_EQ(Ask("KLDeviceWriteDataB64",
                R"({"deviceSN":"SN-k1","name":"pub0","dataB64":"AQID","isPrivate":0})"),
            kOk);
  EXPECT_EQ(Ask("ReadDataB64", R"({"name":"pub"})"), R"({"ret":0,"b64data":"AQIDBAUG"})");

  // The plain method's key written as the KLDevice ones write it: either matches.
  EXPECT_EQ(Ask("Login", std::string(R"({"pin":")") + kUserPin + "\"}"), kOk);
  EXPECT_EQ(Ask("WriteDataB64", R"({"name":"priv","b64data":"BwgJ","isPrivate":1})"), kOk);
  EXPECT_EQ(Ask("KLDeviceWriteDataText",
                R"({"deviceSN":"SN-k1","name":"privtext","data":"秘密","isprivate":1})"),
            kOk);
  EXPECT_EQ(Ask("KLDeviceLogout", R"({"deviceSN":"SN-k1"})"), kOk);

  EXPECT_EQ(Ask("ReadDataB64", R"({"name":"priv"})"), notLoggedIn);
  EXPECT_EQ(ReadB64("priv"), notLoggedIn);
  EXPECT_EQ(Ask("ReadDataText", R"({"name":"privtext"})"), notLoggedIn);
  EXPECT_EQ(Ask("WriteDataB64", R"({"name":"priv","b64data":"AA=="})"), notLoggedIn);
  EXPECT_EQ(Ask("DeleteData", R"({"name":"priv"})"), notLoggedIn);
  EXPECT_EQ(ReadB64("pub0"), R"({"ret":0,"dataB64":"AQID"})");

  EXPECT_EQ(Ask("KLDeviceLogin", std::string(R"({"deviceSN":"SN-k1","pin":")") + kUserPin + "\"}"),
            kOk);
  EXPECT_EQ(Ask("ReadDataB64", R"({"name":"priv"})"), R"({"ret":0,"b64data":"BwgJ"})");
  EXPECT_EQ(ReadB64("priv"), R"({"ret":0,"dataB64":"BwgJ"})");
  EXPECT_EQ(Ask("ReadDataText", R"({"name":"privtext"})"), R"({"ret":0,"data":"秘密"})");
  EXPECT_EQ(Ask("DeleteData", R"({"name":"priv"})"), kOk);
  EXPECT_EQ(ReadB64("priv"), R"({"ret":-1,"msg":"数据priv不存在"})");
  EXPECT_EQ(LogLines(kUserPin), 0u);
}

// A private write refused for want of the login leaves the public object of that name as it
// was, through every write method, and makes no object where there was none; once logged in,
// a write that the key refuses after making the object leaves no object of that name.
TEST_F(P11DataObjects, ARefusedWriteLeavesNoObjectOfItsOwn) {
  Start();
  const std::string notLoggedIn = R"({"ret":-1,"msg":"设备还没有登录"})";
  const std::string old = R"({"ret":0,"dataB64":"AQID"})";
  EXPECT_EQ(Ask("KLDeviceWriteDataB64", R"({"deviceSN":"SN-k1","name":"obj","dataB64":"AQID"})"),
            kOk);
  struct Case {
    const char* method;
    const char* param;
  };
  const Case writes[] = {
      {"KLDeviceWriteDataB64",
       R"({"deviceSN":"SN-k1","name":"%s","dataB64":"AAAA","isPrivate":1})"},
      {"KLDeviceWriteDataText", R"({"deviceSN":"SN-k1","name":"%s","data":"秘密","isPrivate":1})"},
      {"WriteDataB64", R"({"name":"%s","b64data":"AAAA","isprivate":1})"},
      {"WriteDataText", R"({"name":"%s","data":"秘密","isprivate":1})"},
  };
  const auto named = [](std::string param, const std::string& name) {
    return param.replace(param.find("%s"), 2, name);
  };
  for (const auto& w : writes) {
    EXPECT_EQ(Ask(w.method, named(w.param, "obj")), notLoggedIn) << w.method;
    EXPECT_EQ(ReadB64("obj"), old) << w.method;
    EXPECT_EQ(Ask(w.method, named(w.param, "fresh")), notLoggedIn) << w.method;
  }
  EXPECT_EQ(Ask("KLDeviceLogin", std::string(R"({"deviceSN":"SN-k1","pin":")") + kUserPin + "\"}"),
            kOk);
  EXPECT_EQ(ReadB64("obj"), old);
  EXPECT_EQ(ReadB64("fresh"), R"({"ret":-1,"msg":"数据fresh不存在"})");

  const std::string fileError =
      R"({"ret":-1,"msg":")" + middleware::skf::SkfError(SAR_FILEERR).ToError().message + "\"}";
  for (const auto& w : writes) {
    middleware::testing::SetFault("a", "SKF_WriteFile", 1, SAR_FILEERR);
    EXPECT_EQ(Ask(w.method, named(w.param, "obj")), fileError) << w.method;
    EXPECT_EQ(ReadB64("obj"), R"({"ret":-1,"msg":"数据obj不存在"})") << w.method;
    EXPECT_EQ(Ask("KLDeviceWriteDataB64", R"({"deviceSN":"SN-k1","name":"obj","dataB64":"AQID"})"),
              kOk);
  }
}

// A write replaces the object, also with shorter content; reading and deleting an absent
// object name it, and a deleted object is gone for both kinds of method.
TEST_F(P11DataObjects, WritesReplaceAndAbsentObjectsAreNamed) {
  Start();
  EXPECT_EQ(
      Ask("KLDeviceWriteDataB64", R"({"deviceSN":"SN-k1","name":"obj","dataB64":"AQIDBA=="})"),
      kOk);
  EXPECT_EQ(Ask("WriteDataB64", R"({"name":"obj","b64data":"CQ=="})"), kOk);
  EXPECT_EQ(ReadB64("obj"), R"({"ret":0,"dataB64":"CQ=="})");
  EXPECT_EQ(Ask("KLDeviceDeleteData", R"({"deviceSN":"SN-k1","name":"obj"})"), kOk);
  for (const char* method : {"ReadDataB64", "ReadDataText", "DeleteData"}) {
    EXPECT_EQ(Ask(method, R"({"name":"obj"})"), R"({"ret":-1,"msg":"数据obj不存在"})") << method;
  }
  for (const char* method : {"KLDeviceReadDataB64", "KLDeviceReadDataText", "KLDeviceDeleteData"}) {
    EXPECT_EQ(Ask(method, R"({"deviceSN":"SN-k1","name":"obj"})"),
              R"({"ret":-1,"msg":"数据obj不存在"})")
        << method;
  }
}

// Text objects hold GBK: 中文 is its 4 GBK bytes, a character GBK lacks one byte 0x1A, and GBK
// bytes that are no character read back as U+FFFD.
TEST_F(P11DataObjects, TextObjectsHoldGbk) {
  Start();
  EXPECT_EQ(Ask("WriteDataText", R"({"name":"t1","data":"中文"})"), kOk);
  EXPECT_EQ(Ask("ReadDataText", R"({"name":"t1"})"), R"({"ret":0,"data":"中文"})");
  const std::string gbk = IconvGbkB64("中文");
  ASSERT_EQ(common::Base64Decode(gbk).value_or("").size(), 4u) << gbk;
  EXPECT_EQ(ReadB64("t1"), R"({"ret":0,"dataB64":")" + gbk + "\"}");

  EXPECT_EQ(Ask("KLDeviceWriteDataText", R"({"deviceSN":"SN-k1","name":"t2","data":"ab😀"})"), kOk);
  EXPECT_EQ(ReadB64("t2"), R"({"ret":0,"dataB64":")" + common::Base64Encode("ab\x1a") + "\"}");
  EXPECT_EQ(Ask("KLDeviceReadDataText", R"({"deviceSN":"SN-k1","name":"t2"})"),
            R"({"ret":0,"data":"ab\u001a"})");

  // A lead byte alone at the end, and a lead byte before a byte that ends no pair.
  EXPECT_EQ(Ask("WriteDataB64",
                R"({"name":"t3","b64data":")" + common::Base64Encode("a\x81\x7f\x81") + "\"}"),
            kOk);
  EXPECT_EQ(Ask("ReadDataText", R"({"name":"t3"})"), R"({"ret":0,"data":"a�)"
                                                     "\x7f"
                                                     R"(�"})");
}

TEST_F(P11DataObjects, ErrorReplies) {
  // A key of another driver without DEZU_ECC_APP.
  KeyWith("b", "k2", {});
  Start();
  struct Case {
    const char* method;
    const char* param;
    std::string reply;
  };
  const Case cases[] = {
      {"WriteDataB64", R"({"name":"x"})", kParamError},
      {"WriteDataB64", R"({"b64data":"AA=="})", kParamError},
      {"WriteDataB64", R"({"name":"x","b64data":"AA==","isprivate":"1"})", kParamError},
      {"WriteDataText", R"({"name":"x","data":""})", kParamError},
      {"ReadDataB64", "", kParamError},
      {"DeleteData", "{}", kParamError},
      {"KLDeviceWriteDataB64", R"({"deviceSN":"SN-k1","name":"x","b64data":"AA=="})", kParamError},
      {"KLDeviceWriteDataText", R"({"deviceSN":"SN-k1","data":"x"})", kParamError},
      {"KLDeviceReadDataB64", R"({"name":"x"})", kParamError},
      {"KLDeviceDeleteData", R"({"deviceSN":"SN-none"})", kParamError},
      {"WriteDataB64", R"({"name":"x","b64data":"AA=!"})",
       R"({"ret":-1,"msg":"illegal base64 data at input byte 2"})"},
      {"KLDeviceWriteDataB64", R"({"deviceSN":"SN-k1","name":"x","dataB64":"A"})",
       R"({"ret":-1,"msg":"illegal base64 data at input byte 0"})"},
      // The application is found before the content is decoded.
      {"KLDeviceWriteDataB64", R"({"deviceSN":"SN-none","name":"x","dataB64":"A"})",
       R"({"ret":-1,"msg":"没有找到设备"})"},
      {"KLDeviceReadDataText", R"({"deviceSN":"SN-none","name":"x"})",
       R"({"ret":-1,"msg":"没有找到设备"})"},
      {"KLDeviceWriteDataText", R"({"deviceSN":"SN-k2","name":"x","data":"y"})",
       R"({"ret":-1,"msg":"找不到指定的应用"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.method, c.param), c.reply) << c.method << " " << c.param;
  }
  EXPECT_EQ(ReadB64("x"), R"({"ret":-1,"msg":"数据x不存在"})");
}

// Without a sign certificate the plain methods answer the choice's error; the KLDevice ones
// work on the device all the same.
TEST_F(P11DataObjects, PlainMethodsNeedASignCertificate) {
  Start({});
  const std::string noCert = R"({"ret":-1,"msg":"没有找到证书"})";
  EXPECT_EQ(Ask("WriteDataText", R"({"name":"x","data":"y"})"), noCert);
  EXPECT_EQ(Ask("ReadDataB64", R"({"name":"x"})"), noCert);
  EXPECT_EQ(Ask("KLDeviceWriteDataText", R"({"deviceSN":"SN-k1","name":"x","data":"y"})"), kOk);
  EXPECT_EQ(Ask("KLDeviceReadDataText", R"({"deviceSN":"SN-k1","name":"x"})"),
            R"({"ret":0,"data":"y"})");
  EXPECT_EQ(Ask("DeleteData", R"({"name":"x"})"), noCert);
}

class P11RegItems : public P11KeyTest {
 protected:
  void TearDown() override {
    std::filesystem::remove(RegFile());
    P11KeyTest::TearDown();
  }
  // regConfig.json beside the executable.
  static std::string RegFile() { return middleware::testing::Root() + "/bin/regConfig.json"; }
};

TEST_F(P11RegItems, ItemsByBase64KeyAndName) {
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const auto ask = [&](const std::string& key, const std::string& name) {
    auto r = page->Call("ReadRegB64", R"({"key":")" + common::Base64Encode(key) + R"(","name":")" +
                                          common::Base64Encode(name) + "\"}");
    return r ? *r : r.error().message;
  };
  ASSERT_FALSE(std::filesystem::exists(RegFile()));
  EXPECT_EQ(ask("k", "n"),
            R"({"ret":-1,"msg":"open )" + RegFile() + R"(: No such file or directory"})");

  middleware::testing::WriteText(RegFile(), R"({"items":[
      {"key":"HKCU\\Soft","name":"Timeout","type":"int","value":"30"},
      {"key":"HKCU\\Soft","name":"Title","type":"string","value":"abc"},
      {"key":"HKCU\\Soft","name":"Title","type":"string","value":"second"},
      {"key":"配置","name":"名称","type":"string","value":"签名"},
      {"key":"HKCU\\Soft","name":"Ratio","type":"float","value":"1.5"},
      {"key":"HKCU\\Soft","name":"Bad","type":"int","value":"3x"}]})");
  struct Case {
    std::string key;
    std::string name;
    std::string reply;
  };
  const Case cases[] = {
      {"HKCU\\Soft", "Timeout", R"({"ret":0,"value":30})"},
      {"HKCU\\Soft", "Title", R"({"ret":0,"value":"YWJj"})"},
      {"配置", "名称", R"({"ret":0,"value":")" + common::Base64Encode("签名") + "\"}"},
      {"HKCU\\Soft", "title", R"({"ret":-1,"msg":"配置项不存在"})"},
      {"hkcu\\soft", "Timeout", R"({"ret":-1,"msg":"配置项不存在"})"},
      {"HKCU\\Soft", "Ratio", R"({"ret":-1,"msg":"不支持的值类型"})"},
      {"HKCU\\Soft", "Bad", R"({"ret":-1,"msg":"parsing \"3x\": invalid syntax"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.key, c.name), c.reply) << c.key << " " << c.name;

  const auto raw = [&](const std::string& param) {
    auto r = page->Call("ReadRegB64", param);
    return r ? *r : r.error().message;
  };
  EXPECT_EQ(raw(R"({"key":"a2V5!","name":"bmFtZQ=="})"),
            R"({"ret":-1,"msg":"illegal base64 data at input byte 4"})");
  EXPECT_EQ(raw(R"({"key":"a2V5","name":"bmFtZQ="})"),
            R"({"ret":-1,"msg":"illegal base64 data at input byte 7"})");
  EXPECT_EQ(raw(R"({"key":"a2V5"})"), kParamError);
  EXPECT_EQ(raw(R"({"KEY":"","name":"bmFtZQ=="})"), kParamError);
}

}  // namespace data_objects_test
}  // namespace mw::ws::handler::p11::testing
