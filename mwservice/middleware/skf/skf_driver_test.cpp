#include "mwservice/middleware/skf/skf_driver.h"

#include <chrono>

#include <gtest/gtest.h>

#include "mwservice/middleware/skf/skf_driver_internal.h"
#include "mwservice/middleware/skf/skf_loader.h"
#include "mwservice/middleware/skf/skf_test_support.h"
#include "mwservice/middleware/skf/sm2_fixture.h"

namespace mw::middleware::skf {
namespace {

using namespace skf::testing;
using detail::Format;

class SkfDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStore();
    soft.Reset();
    SKFDriver::SetReadFileRetryDelayForTesting(std::chrono::milliseconds(2000));
  }
  void TearDown() override {
    for (auto& d : drivers) d->Unload();
    soft.Reset();
    ClearStore();
  }
  std::shared_ptr<SKFDriver> Load(const std::string& name = "soft", bool debug = false,
                                  const char* path = kSoftSkf) {
    auto d = SKFDriver::New(name, "Soft Key", path, debug);
    EXPECT_TRUE(d) << d.error();
    drivers.push_back(*d);
    return *d;
  }
  // A connected key with its application open.
  std::pair<HDev, HApp> Open(SKFDriver& d, const std::string& key = "K1") {
    MakeKey(key);
    soft.Reset();
    auto dev = d.ConnectDev(key);
    EXPECT_TRUE(dev) << dev.error();
    auto app = d.OpenApplication(*dev, kAppName);
    EXPECT_TRUE(app) << app.error();
    soft.ClearJournal();
    return {*dev, *app};
  }

  Controls soft;
  std::vector<std::shared_ptr<SKFDriver>> drivers;
};

TEST_F(SkfDriverTest, LoadFailureHoldsNoSlotAndUnloadCutsTheObjectOff) {
  auto missing = SKFDriver::New("none", "None", "/nonexistent/libskf.so", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsSkfError(missing.error(), kSarFail));

  auto d = Load();
  int32_t id = d->Id();
  EXPECT_GE(id, 1);
  d->Unload();
  EXPECT_EQ(d->Id(), 0);
  // A later load may take the same slot; the stale object never reaches it.
  auto other = Load("other");
  EXPECT_EQ(other->Id(), id);
  soft.ClearJournal();
  EXPECT_TRUE(IsSkfError(d->EnumDev().error(), kSarFail));
  EXPECT_TRUE(IsSkfError(d->ConnectDev("K1").error(), kSarFail));
  EXPECT_TRUE(IsSkfError(d->GenRandom(1, 8).error(), kSarFail));
  EXPECT_TRUE(IsSkfError(d->WaitForDevEvent().error(), kSarFail));
  EXPECT_TRUE(soft.Journal().empty());
}

TEST_F(SkfDriverTest, EnumDevWithoutKeysMakesOneCall) {
  auto d = Load();
  LogCapture logs;
  soft.ClearJournal();
  auto list = d->EnumDev();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(soft.Calls("SKF_EnumDev"), std::vector<std::string>{"SKF_EnumDev bPresent=1 size=0"});
  EXPECT_EQ(logs.With("SKF-soft EnumDev no device").size(), 1u);

  MakeKey("K1");
  MakeKey("K2");
  soft.ClearJournal();
  EXPECT_EQ(d->EnumDev().value(), (std::vector<std::string>{"K1", "K2"}));
  auto calls = soft.Calls("SKF_EnumDev");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "SKF_EnumDev bPresent=1 size=7");  // the length the first call reported
  EXPECT_EQ(logs.With("SKF-soft EnumDev find device [K1 K2]").size(), 1u);
}

TEST_F(SkfDriverTest, NameListsSplitAtEveryZeroByte) {
  auto d = Load();
  auto [dev, app] = Open(*d);
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {std::string("A\0B\0\0", 5), {"A", "B"}},
      {std::string("A\0\0B\0", 5), {"A", "B"}},  // an empty piece in the middle
      {std::string("A\0B", 3), {"A", "B"}},      // no closing zero
      {std::string("\0\0\0", 3), {}},
      {std::string("con 1\0con-2\0\0\0\0", 15), {"con 1", "con-2"}},
  };
  LogCapture logs;
  for (const auto& c : cases) {
    Bytes b(c.bytes.begin(), c.bytes.end());
    for (const char* fn :
         {"SKF_EnumDev", "SKF_EnumApplication", "SKF_EnumContainer", "SKF_EnumFiles"}) {
      soft.Canned(fn, b);
    }
    EXPECT_EQ(d->EnumDev().value(), c.names);
    EXPECT_EQ(d->EnumApplication(dev).value(), c.names);
    EXPECT_EQ(d->EnumContainer(app).value(), c.names);
    EXPECT_EQ(d->EnumFiles(app).value(), c.names);
  }
  EXPECT_EQ(logs.With("SKF-soft EnumDev find device []").size(), 1u);
  EXPECT_EQ(logs.With("SKF-soft EnumFiles find files [con 1 con-2]").size(), 1u);
  EXPECT_EQ(logs.With("SKF-soft EnumContainer find container [A B]").size(), 3u);
}

TEST_F(SkfDriverTest, OutputLongerThanTheBufferIsAnErrorNotARead) {
  auto d = Load();
  auto [dev, app] = Open(*d);
  // The library claims more than the buffer it got, as a faulty library would.
  soft.Canned("SKF_ExportCertificate", Bytes(5000, 0x30), SOFTSKF_CANNED_OVERSTATE);
  auto cert = d->ExportCertificate(1, true);
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().kind, ErrorKind::Text);
  EXPECT_NE(cert.error().What().find("4096"), std::string::npos) << cert.error();
  EXPECT_EQ(soft.Calls("SKF_ExportCertificate").back(),
            "SKF_ExportCertificate hContainer=0x1 signFlag=1 size=4096");

  // A strict library answers a certificate too long for 4096 bytes with its own error.
  soft.Canned("SKF_ExportCertificate", Bytes(5000, 0x30));
  EXPECT_TRUE(IsSkfError(d->ExportCertificate(1, false).error(), kSarBufferTooSmall));
  soft.Canned("SKF_ExportCertificate", Bytes(4096, 0x30));
  EXPECT_EQ(d->ExportCertificate(1, false)->size(), 4096u);

  // ReadFile of size 0 offers a one-byte buffer.
  soft.Canned("SKF_ReadFile", Bytes{'h', 'i'}, SOFTSKF_CANNED_OVERSTATE);
  auto r = d->ReadFile(app, "readme", 0, 0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("缓冲区长度1"), std::string::npos) << r.error();
}

TEST_F(SkfDriverTest, BufferSizesOfferedToTheLibrary) {
  auto d = Load();
  auto [dev, app] = Open(*d);
  ASSERT_TRUE(d->VerifyPIN(app, USER_TYPE, kUserPin).Err);
  EXPECT_EQ(d->ReadFile(app, "readme", 1, 3).value(), (Bytes{'e', 'l', 'l'}));
  EXPECT_EQ(d->ReadFile(app, "readme", 0, 100).value(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(soft.Calls("SKF_ReadFile").back().ends_with(" name=readme offset=0 size=100"));

  soft.Canned("SKF_RSAPrvKeyDecrypt", Bytes(40, 7));
  EXPECT_EQ(d->RsaPrvKeyDecrypt(1, Bytes(128, 1)).value(), Bytes(40, 7));
  auto rsa = soft.Calls("SKF_RSAPrvKeyDecrypt");
  ASSERT_EQ(rsa.size(), 2u);
  EXPECT_NE(rsa[0].find("len=128 size=0"), std::string::npos) << rsa[0];
  EXPECT_NE(rsa[1].find("len=128 size=40"), std::string::npos) << rsa[1];

  soft.Canned("SKF_PrvKeyDecrypt", Bytes(16, 9));
  EXPECT_EQ(d->PrvKeyDecrypt(1, 1, Bytes(180, 1), 180).value(), Bytes(16, 9));
  EXPECT_NE(soft.Calls("SKF_PrvKeyDecrypt").back().find("keySpec=1"), std::string::npos);
  EXPECT_NE(soft.Calls("SKF_PrvKeyDecrypt").back().find("size=180"), std::string::npos);

  // The key index goes as its low 32 bits (the soft key journals, then finds no key there).
  EXPECT_TRUE(
      IsSkfError(d->EpsReadESealData(app, 0x100000002LL, 0x401, 0).error(), SAR_KEYNOTFOUNTERR));
  EXPECT_NE(soft.Calls("EPS_ReadESealData").back().find("keyIndex=2 algId=1025 flags=0"),
            std::string::npos)
      << soft.Calls("EPS_ReadESealData").back();
}

TEST_F(SkfDriverTest, RefusedInputsNeverReachTheLibrary) {
  auto d = Load("soft", true);
  auto [dev, app] = Open(*d);
  Bytes some{1, 2, 3};
  EccCipherText empty;
  empty.XCoordinate.assign(64, 0);
  empty.YCoordinate.assign(64, 0);
  empty.Hash.assign(32, 0);
  std::vector<std::pair<const char*, Error>> refused;
  auto add = [&](const char* what, auto r) {
    ASSERT_FALSE(r) << what;
    refused.emplace_back(what, r.error());
  };
  add("GenRandom 0", d->GenRandom(dev, 0));
  add("GenRandom -1", d->GenRandom(dev, -1));
  add("WriteFile", d->WriteFile(app, "readme", 0, {}));
  add("DevAuth", d->DevAuth(dev, {}));
  add("RsaSignData", d->RsaSignData(1, {}));
  add("EccSignData", d->EccSignData(1, {}));
  add("ExtECCDecrypt", d->ExtECCDecrypt(dev, ECCPRIVATEKEYBLOB{}, empty));
  add("PrvKeyDecrypt size", d->PrvKeyDecrypt(1, 1, some, 0));
  add("PrvKeyDecrypt blob", d->PrvKeyDecrypt(1, 1, {}, 10));
  add("EncryptUpdate", d->EncryptUpdate(1, {}));
  add("DecryptUpdate", d->DecryptUpdate(1, {}));
  add("ImportCertificate", d->ImportCertificate(1, true, {}));
  add("RsaPrvKeyDecrypt", d->RsaPrvKeyDecrypt(1, {}));
  add("EpsWriteESealData", d->EpsWriteESealData(app, {}, 0));
  add("EpsEncrypt empty IV", d->EpsEncrypt(app, 1, 0x401, ByteView{}, 0, std::nullopt, some, 0));
  add("EpsMac empty component", d->EpsMac(app, 1, 0x401, std::nullopt, 1, ByteView{}, some, 0));
  add("EpsDecrypt empty input", d->EpsDecrypt(app, 1, 0x401, std::nullopt, 0, std::nullopt, {}, 0));
  for (auto& [what, err] : refused) EXPECT_EQ(err.kind, ErrorKind::Text) << what;
  EXPECT_TRUE(soft.Journal().empty()) << soft.Journal().front();
}

TEST_F(SkfDriverTest, ReadFileRetriesOnceForFTKeyOnly) {
  auto ft = Load("FTKey");
  auto [dev, app] = Open(*ft);

  soft.Fault("SKF_ReadFile", 2, SAR_READFILEERR);
  auto start = std::chrono::steady_clock::now();
  auto r = ft->ReadFile(app, "readme", 0, 5);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(IsSkfError(r.error(), SAR_READFILEERR));
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_EQ(soft.Calls("SKF_ReadFile").size(), 2u);

  SKFDriver::SetReadFileRetryDelayForTesting(std::chrono::milliseconds(10));
  soft.ClearJournal();
  soft.Fault("SKF_ReadFile", 1, SAR_READFILEERR);
  EXPECT_EQ(ft->ReadFile(app, "readme", 0, 5).value(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(soft.Calls("SKF_ReadFile").size(), 2u);

  // Another driver, even one named FTKey in other letters, fails at once.
  auto other = Load("ftkey");
  soft.ClearJournal();
  soft.Fault("SKF_ReadFile", 1, SAR_READFILEERR);
  EXPECT_TRUE(IsSkfError(other->ReadFile(app, "readme", 0, 5).error(), SAR_READFILEERR));
  EXPECT_EQ(soft.Calls("SKF_ReadFile").size(), 1u);
}

TEST_F(SkfDriverTest, PinOperationsReturnTheLibrarysCounts) {
  auto d = Load();
  auto [dev, app] = Open(*d);
  auto wrong = d->VerifyPIN(app, USER_TYPE, "00000000");
  EXPECT_TRUE(IsSkfError(wrong.Err.error(), kSarPinIncorrect));
  EXPECT_EQ(wrong.Err.error().What(), "设备密码错误");
  EXPECT_EQ(wrong.RetryCount, 5u);
  auto info = d->GetPINInfo(app, USER_TYPE).value();
  EXPECT_EQ(info.MaxRetryCount, 6u);
  EXPECT_EQ(info.RemainRetryCount, 5u);
  EXPECT_TRUE(info.DefaultPin);

  // A library that fails before touching the retry word leaves the mark.
  soft.Fault("SKF_VerifyPIN", 1, SAR_FAIL);
  EXPECT_EQ(d->VerifyPIN(app, USER_TYPE, kUserPin).RetryCount, 0xFFFFFFFFu);

  auto ok = d->VerifyPIN(app, USER_TYPE, kUserPin);
  EXPECT_TRUE(ok.Err) << ok.Err.error();
  EXPECT_TRUE(d->ChangePIN(app, USER_TYPE, kUserPin, "11112222"));
  EXPECT_FALSE(d->GetPINInfo(app, USER_TYPE)->DefaultPin);
  EXPECT_TRUE(
      IsSkfError(d->ChangePIN(app, USER_TYPE, kUserPin, "33334444").error(), kSarPinIncorrect));
}

TEST_F(SkfDriverTest, DebugLinesOnlyWithTheDriversFlagAndNeverAPin) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    auto d = Load(debug ? "dbg" : "quiet", debug);
    LogCapture logs;
    auto [dev, app] = Open(*d, debug ? "KD" : "KQ");
    d->VerifyPIN(app, USER_TYPE, "98989898");
    d->VerifyPIN(app, USER_TYPE, kUserPin);
    d->ChangePIN(app, USER_TYPE, kUserPin, "24682468");
    d->UnblockPIN(app, kAdminPin, "13571357");
    d->CreateApplication(dev, "APP2", kAdminPin, 5, kUserPin, 5, 0xFF);
    d->UnblockPIN_Auth_CFCA(app, "AUTHCODE77");
    std::string text = logs.Text();
    for (const char* secret :
         {"98989898", kUserPin, "24682468", kAdminPin, "13571357", "AUTHCODE77"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
    std::string name = debug ? "dbg" : "quiet";
    EXPECT_EQ(logs.With("[DEBUG] SKF " + name + " VerifyPIN enter").size(), debug ? 2u : 0u);
    EXPECT_EQ(logs.With("[DEBUG]").empty(), !debug);
    EXPECT_EQ(logs.With("SKF-" + name + " VerifyPIN OK").size(), 1u);
    EXPECT_EQ(logs.With("SKF-" + name + " [ERROR] funName=VerifyPIN, error=设备密码错误").size(),
              1u);
    EXPECT_EQ(logs.With("SKF-" + name + " OpenApplication HApp ").size(), 1u);
    if (debug) {
      EXPECT_EQ(logs.With("[DEBUG] SKF dbg VerifyPIN leave ret=0xa000024").size(), 1u);
      EXPECT_EQ(logs.With("[DEBUG] SKF dbg CreateApplication enter appName=APP2").size(), 1u);
    }
  }
}

TEST_F(SkfDriverTest, OpenSslCipherTextsDecryptOnTheKey) {
  auto d = Load();
  auto [dev, app] = Open(*d);
  Sm2Key key;
  EccPrivateKey pri{256, key.Private()};
  auto priBlob = pri.ToECCPRIVATEKEYBLOB().value();
  for (size_t n : {1u, 16u, 32u, 200u}) {
    Bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    auto cipher = ParseEccCipherText(key.Encrypt(plain));
    ASSERT_TRUE(cipher) << cipher.error();
    // Through the blob and the "gm" form: both reach the key as the same blob.
    auto viaGm = ParseEccCipherText(cipher->GetBytes("gm").value()).value();
    EXPECT_EQ(d->ExtECCDecrypt(dev, priBlob, *cipher).value(), plain) << n;
    EXPECT_EQ(d->ExtECCDecrypt(dev, priBlob, viaGm).value(), plain) << n;
  }
  EXPECT_NE(soft.Calls("SKF_ExtECCDecrypt").back().find("cipherLen=200"), std::string::npos);

  // And what the key encrypts, OpenSSL decrypts.
  Bytes pub = key.Public();
  EccPublicKey pk{256, Bytes(pub.begin() + 1, pub.begin() + 33),
                  Bytes(pub.begin() + 33, pub.end())};
  Bytes secret{'s', 'm', '2', '!'};
  auto enc = d->ExtECCEncrypt(dev, pk.ToECCPUBLICKEYBLOB(), secret);
  ASSERT_TRUE(enc) << enc.error();
  EXPECT_EQ(enc->CipherLen, 4u);
  EXPECT_EQ(key.Decrypt(enc->GetBytes("asn1").value()), secret);
}

TEST_F(SkfDriverTest, SuccessLinesAndErrorNames) {
  auto d = Load();
  LogCapture logs;
  auto [dev, app] = Open(*d);
  EXPECT_EQ(logs.With(Format("SKF-soft ConnectDev HDev %zu", dev)).size(), 1u);
  soft.Fault("SKF_GetContainerType", 1, SAR_INVALIDHANDLEERR);
  EXPECT_TRUE(IsSkfError(d->GetContainerType(1).error(), SAR_INVALIDHANDLEERR));
  EXPECT_EQ(
      logs.With("SKF-soft [ERROR] funName=getContainerType, error=设备驱动层返回错误:无效句柄")
          .size(),
      1u);
  soft.Fault("SKF_GenRandom", 1, 0xE0500002);
  EXPECT_TRUE(IsSkfError(d->GenRandom(dev, 4).error(), 0xE0500002));
  EXPECT_EQ(logs.With("funName=GenRandom, error=设备驱动层返回错误，错误号:0XE0500002").size(), 1u);
  EXPECT_EQ(d->GenRandom(dev, 33)->size(), 33u);
  EXPECT_TRUE(d->CloseApplication(app));
  EXPECT_TRUE(d->DisConnectDev(dev));
  EXPECT_EQ(logs.With("SKF-soft CloseApplication OK").size(), 1u);
  EXPECT_EQ(logs.With("SKF-soft DisConnectDev OK").size(), 1u);
}

}  // namespace
}  // namespace mw::middleware::skf
