// Files: access rights, offsets, sizes.
#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

class FileTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    app_ = OpenApp(Connect());
  }
  ULONG Create(const char* name, ULONG size, ULONG read, ULONG write) {
    return SKF(*lib_, SKF_CreateFile)(app_, const_cast<char*>(name), size, read, write);
  }
  ULONG Write(const char* name, ULONG offset, const std::string& data) {
    return SKF(*lib_, SKF_WriteFile)(app_, const_cast<char*>(name), offset,
                                     reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                     static_cast<ULONG>(data.size()));
  }
  ULONG Read(const char* name, ULONG offset, ULONG size, std::string& out) {
    BYTE buf[64] = {};
    ULONG len = sizeof buf;
    ULONG rv = SKF(*lib_, SKF_ReadFile)(app_, const_cast<char*>(name), offset, size, buf, &len);
    out.assign(reinterpret_cast<char*>(buf), rv == SAR_OK ? len : 0);
    return rv;
  }
  HAPPLICATION app_ = nullptr;
};

TEST_F(FileTest, RightsAreEnforcedByLogin) {
  ASSERT_EQ(Create("private", 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(Create("public", 8, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(Create("adminonly", 8, SECURE_ADM_ACCOUNT, SECURE_ADM_ACCOUNT), SAR_OK);
  ASSERT_EQ(Create("never", 8, SECURE_NEVER_ACCOUNT, SECURE_NEVER_ACCOUNT), SAR_OK);
  std::string out;
  EXPECT_EQ(Read("private", 0, 8, out), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Write("private", 0, "abc"), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Write("public", 0, "abc"), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF(*lib_, SKF_DeleteFile)(app_, const_cast<char*>("private")), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Read("public", 0, 8, out), SAR_OK);

  ASSERT_EQ(Login(app_), SAR_OK);
  EXPECT_EQ(Write("private", 2, "abc"), SAR_OK);
  EXPECT_EQ(Read("private", 0, 8, out), SAR_OK);
  EXPECT_EQ(out, std::string("\0\0abc\0\0\0", 8));
  EXPECT_EQ(Read("adminonly", 0, 8, out), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Read("never", 0, 8, out), SAR_FAIL);

  ULONG retry = 0;
  ASSERT_EQ(SKF(*lib_, SKF_VerifyPIN)(app_, ADMIN_TYPE, const_cast<char*>(kAdminPin), &retry),
            SAR_OK);
  EXPECT_EQ(Read("adminonly", 0, 8, out), SAR_OK);

  FILEATTRIBUTE info;
  ASSERT_EQ(SKF(*lib_, SKF_GetFileInfo)(app_, const_cast<char*>("private"), &info), SAR_OK);
  EXPECT_STREQ(info.FileName, "private");
  EXPECT_EQ(ULONG{info.FileSize}, 8u);
  EXPECT_EQ(ULONG{info.ReadRights}, static_cast<ULONG>(SECURE_USER_ACCOUNT));
  EXPECT_EQ(SKF(*lib_, SKF_DeleteFile)(app_, const_cast<char*>("private")), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_GetFileInfo)(app_, const_cast<char*>("private"), &info), SAR_FILEERR);
}

TEST_F(FileTest, CreationRightsNamesAndSpace) {
  ASSERT_EQ(AddApp(root_, "KEY1", {"APP2", kAdminPin, 10, kUserPin, 6, SECURE_USER_ACCOUNT, true}),
            "");
  HAPPLICATION app2 = nullptr;
  DEVHANDLE dev = Connect();
  ASSERT_EQ(SKF(*lib_, SKF_OpenApplication)(dev, const_cast<char*>("APP2"), &app2), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_CreateFile)(app2, const_cast<char*>("f"), 4, 0xFF, 0xFF),
            SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(app2), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_CreateFile)(app2, const_cast<char*>("f"), 4, 0xFF, 0xFF), SAR_OK);

  EXPECT_EQ(Create("f", 4, 0xFF, 0xFF), SAR_OK) << "file names are per application";
  EXPECT_EQ(Create("f", 4, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
  EXPECT_EQ(Create("", 4, 0xFF, 0xFF), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Create(std::string(31, 'n').c_str(), 4, 0xFF, 0xFF), SAR_OK);
  EXPECT_EQ(Create(std::string(32, 'n').c_str(), 4, 0xFF, 0xFF), SAR_NAMELENERR);
  EXPECT_EQ(Create("huge", 64 * 1024 * 1024, 0xFF, 0xFF), SAR_NO_ROOM);
}

TEST_F(FileTest, ReadsAndWritesStayInsideTheFile) {
  ASSERT_EQ(Create("f", 6, 0xFF, 0xFF), SAR_OK);
  EXPECT_EQ(Write("f", 0, "abcdef"), SAR_OK);
  EXPECT_EQ(Write("f", 4, "xyz"), SAR_INDATALENERR);
  std::string out;
  EXPECT_EQ(Read("f", 4, 10, out), SAR_OK);
  EXPECT_EQ(out, "ef");
  EXPECT_EQ(Read("f", 6, 10, out), SAR_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Read("f", 7, 1, out), SAR_INDATALENERR);

  ULONG len = 0;
  EXPECT_EQ(SKF(*lib_, SKF_ReadFile)(app_, const_cast<char*>("f"), 0, 6, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 6u);
  BYTE small[3];
  len = sizeof small;
  EXPECT_EQ(SKF(*lib_, SKF_ReadFile)(app_, const_cast<char*>("f"), 0, 6, small, &len),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 6u);
}

}  // namespace
}  // namespace softskf::tests
