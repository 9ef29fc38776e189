// softskf-admin: keys it makes are served by the library, and OpenSSL reads their certificates.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

// Runs a shell command line built from test-owned paths; returns the exit status.
int Shell(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n = 0;
  while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p != nullptr) ::pclose(p);
  return out;
}

class AdminTest : public ::testing::Test {
 protected:
  std::string Admin(const std::string& args) {
    return std::string(SOFTSKF_ADMIN) + " --store '" + store_ + "' " + args;
  }
  // Exports a certificate through the library and writes it as a DER file.
  std::string ExportCert(const Lib& lib, const char* app, const char* con, bool sign) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION a = nullptr;
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF(lib, SKF_ConnectDev)(const_cast<char*>("DEMO"), &dev), SAR_OK);
    EXPECT_EQ(SKF(lib, SKF_OpenApplication)(dev, const_cast<char*>(app), &a), SAR_OK);
    EXPECT_EQ(SKF(lib, SKF_OpenContainer)(a, const_cast<char*>(con), &c), SAR_OK);
    Bytes cert(4096);
    ULONG len = 4096;
    EXPECT_EQ(SKF(lib, SKF_ExportCertificate)(c, sign ? TRUE : FALSE, cert.data(), &len), SAR_OK);
    std::string path = dir_.path() + "/" + con + (sign ? ".sign.der" : ".enc.der");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(cert.data()), len);
    return path;
  }
  std::string PemOf(const std::string& der) {
    std::string pem = der + ".pem";
    EXPECT_EQ(Shell("openssl x509 -inform DER -in '" + der + "' -out '" + pem + "'"), 0);
    return pem;
  }

  TempDir dir_;
  std::string store_ = dir_.path() + "/store";
  std::string ca_ = dir_.path() + "/ca";
};

TEST_F(AdminTest, DemoKeyHoldsCertificatesOpenSslAccepts) {
  ASSERT_EQ(Shell(Admin("demo DEMO --ca '" + ca_ + "'")), 0);
  EXPECT_NE(Shell(Admin("demo DEMO --ca '" + ca_ + "'")), 0) << "a second demo key is refused";
  Lib lib(SOFTSKF_LIB, dir_.path() + "/lib", store_);
  ASSERT_TRUE(lib.loaded());

  std::string sm2 = ExportCert(lib, "DEMO_APP", "SM2_SIGN", true);
  std::string enc = ExportCert(lib, "DEMO_APP", "SM2_ENC", false);
  std::string rsa = ExportCert(lib, "DEMO_APP", "RSA_SIGN", true);
  for (const auto& der : {sm2, enc, rsa}) {
    EXPECT_EQ(Shell("openssl x509 -inform DER -in '" + der + "' -noout"), 0) << der;
  }
  const std::string verify =
      "openssl verify -vfyopt distid:1234567812345678 -CAfile '" + ca_ + "/ca.cert.pem' ";
  EXPECT_EQ(Shell(verify + "'" + PemOf(sm2) + "'"), 0);
  EXPECT_EQ(Shell(verify + "'" + PemOf(enc) + "'"), 0);
  EXPECT_NE(Output("openssl x509 -inform DER -noout -ext keyUsage -in '" + enc + "'")
                .find("Key Encipherment"),
            std::string::npos);

  // The user PIN the README names opens the demo application.
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  ASSERT_EQ(SKF(lib, SKF_ConnectDev)(const_cast<char*>("DEMO"), &dev), SAR_OK);
  ASSERT_EQ(SKF(lib, SKF_OpenApplication)(dev, const_cast<char*>("DEMO_APP"), &app), SAR_OK);
  ULONG retry = 0;
  EXPECT_EQ(SKF(lib, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>("12345678"), &retry), SAR_OK);
}

TEST_F(AdminTest, IssuesCertificatesWithChosenNameUsageSerialAndExtension) {
  ASSERT_EQ(Shell(Admin("init KEY --serial SN42")), 0);
  ASSERT_EQ(Shell(Admin("add-app KEY APP --admin-pin 87654321 --user-pin 12345678")), 0);
  ASSERT_EQ(Shell(Admin("add-container KEY APP RSA")), 0);
  ASSERT_EQ(Shell(Admin("gen-key KEY APP RSA --type rsa --bits 2048")), 0);
  ASSERT_EQ(Shell(Admin("make-ca '" + ca_ + "' --type rsa --subject 'CN=RSA Test CA'")), 0);
  std::string pem = dir_.path() + "/issued.pem";
  // 1.2.3.4 holding the DER UTF8String "hi".
  ASSERT_EQ(Shell(Admin("issue-cert KEY APP RSA --ca '" + ca_ +
                        "' --subject 'CN=Alice,O=Example,C=CN' --serial 0A0B0C0D0E0F10111213 "
                        "--key-usage digitalSignature --ext 1.2.3.4:0c026869 --out '" +
                        pem + "'")),
            0);
  std::string text = Output("openssl x509 -noout -text -in '" + pem + "'");
  EXPECT_NE(text.find("CN = Alice, O = Example, C = CN"), std::string::npos) << text;
  EXPECT_NE(text.find("0a:0b:0c:0d:0e:0f:10:11:12:13"), std::string::npos) << text;
  EXPECT_NE(text.find("Digital Signature"), std::string::npos) << text;
  EXPECT_EQ(text.find("Non Repudiation"), std::string::npos) << text;
  EXPECT_NE(text.find("1.2.3.4"), std::string::npos) << text;
  EXPECT_EQ(Shell("openssl verify -CAfile '" + ca_ + "/ca.cert.pem' '" + pem + "'"), 0);

  EXPECT_NE(Shell(Admin("gen-key KEY APP RSA --type sm2 --enc")), 0)
      << "one key kind per container";
  EXPECT_NE(Shell(Admin("add-app KEY APP2 --admin-pin 1 --user-pin 12345678")), 0);
  ASSERT_EQ(Shell(Admin("unplug KEY")), 0);
  EXPECT_EQ(Output(Admin("list")), "");
  ASSERT_EQ(Shell(Admin("plug KEY")), 0);
  EXPECT_EQ(Output(Admin("list")), "KEY\n");
}

}  // namespace
}  // namespace softskf::tests
