// The common dialog of the service over the real dialog host, answered by the test driver
// (testing/dialogdriver): what the host shows of each request and what comes back, both ways
// through the two files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mwservice/common/json.h"
#include "mwservice/common/ui/qt/common_dialog_qt.h"
#include "mwservice/common/ui/qt/run_ui.h"
#include "mwservice/common/ui/qt/ui_server.h"
#include "testing/support/eventually.h"

namespace mw::common::ui::qt {
namespace {

namespace fs = std::filesystem;
using json::Value;

class RealHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "realhost-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      const char* old = getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, tmp_.c_str(), 1);
    }
    setenv("DIALOGDRIVER_OUT", (root_ / "driver.jsonl").c_str(), 1);
    SetDialogHostPathForTesting(DIALOGDRIVER_LAUNCHER);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    unsetenv("DIALOGDRIVER_SCRIPT");
    unsetenv("DIALOGDRIVER_OUT");
    SetDialogHostPathForTesting("");
    fs::remove_all(root_);
  }

  // The steps the driver takes in the next dialog: wait for it, dump it, then `steps`.
  void Script(Value steps) {
    Value all = Value::array({{{"wait", true}}, {{"dump", "d"}}});
    for (auto& s : steps) all.push_back(s);
    const fs::path path = root_ / "script.json";
    std::ofstream(path) << all.dump();
    setenv("DIALOGDRIVER_SCRIPT", path.c_str(), 1);
    fs::remove(root_ / "driver.jsonl");
  }
  // The widgets of the dialog as the driver saw them.
  Value Widgets() {
    std::ifstream in(root_ / "driver.jsonl");
    std::string line;
    Value dump;
    while (std::getline(in, line)) {
      Value v = Value::parse(line, nullptr, false);
      EXPECT_FALSE(v.contains("error")) << line;
      if (v.contains("dump")) dump = v;
    }
    return dump.is_object() ? dump["widgets"] : Value::object();
  }
  // Nothing of the dialog is left in the folder.
  void ExpectNoFilesLeft() {
    for (const auto& e : fs::recursive_directory_iterator(tmp_)) {
      EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
  }

  static Value Type(const std::string& text, const std::string& to) {
    return {{"type", text}, {"to", to}};
  }
  static Value Key(const std::string& key) { return {{"key", key}}; }

  CommonDialogQt dialog_;
  fs::path root_, tmp_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string Err(const auto& r) { return r ? std::string("(ok)") : r.error().message; }

TEST_F(RealHostTest, PinEntryCarriesTextsAndNumbersAndTheWholePin) {
  const std::string name = "CN=\"张三\" <sign> & O=\\测试\\\nline 2";
  std::string pin;
  for (int i = 0; i < 32; ++i) pin += "密";
  ASSERT_EQ(pin.size(), 96u);
  Script({Type(pin, "pinEdit"), Key("Enter")});
  auto got = dialog_.LoginCert(name, {10, 2, 1, 32});
  ASSERT_TRUE(got) << Err(got);
  EXPECT_EQ(got->str(), pin);
  Value w = Widgets();
  // Whole in the tooltip (the offscreen screen is too narrow for it in the label).
  EXPECT_EQ(w["nameLabel"]["toolTip"], name);
  EXPECT_EQ(w["retryLabel"]["text"], "剩余尝试次数:仅剩2次，请谨慎操作");
  EXPECT_EQ(w["pinEdit"]["maxLength"], 32);
  ExpectNoFilesLeft();

  Script({Key("Escape")});
  EXPECT_EQ(Err(dialog_.LoginSeal("印章", {3, 3, 6, 8})), "取消操作");
  EXPECT_EQ(Widgets()["nameLabel"]["text"], "印章");
  Script({Type("123456", "pinEdit"), Key("Enter")});
  auto device = dialog_.LoginDevice("SoftSKF-DEMO", {3, 3, 6, 8});
  ASSERT_TRUE(device) << Err(device);
  EXPECT_EQ(device->str(), "123456");
  ExpectNoFilesLeft();
}

TEST_F(RealHostTest, PinChangeWithAFortyCharacterCurrentPin) {
  const std::string old40 = "0123456789abcdefghijABCDEFGHIJ0123456789";
  ChangePasswordParam p;
  p.MaxRetryCount = 10;
  p.RetryCount = 9;
  p.MinPINLen = 6;
  p.MaxPINLen = 40;
  p.NewNotEqualOld = true;
  p.Rule = 3;
  p.Regexp = R"((?=.*\d)\w{6,8})";
  p.ErrorMessage = "%s须为6到8位";
  Script({Type(old40, "oldPinEdit"),
          Type("abc123", "newPinEdit"),
          Type("abc123", "confirmPinEdit"),
          {{"dump", "typed"}},
          Key("Enter")});
  auto got = dialog_.ChangePasswordDevice("SoftSKF \"DEMO\"", p);
  ASSERT_TRUE(got) << Err(got);
  EXPECT_EQ(got->OldPin.str(), old40);
  EXPECT_EQ(got->NewPin.str(), "abc123");
  Value w = Widgets();
  EXPECT_EQ(w["deviceNameLabel"]["toolTip"], "SoftSKF \"DEMO\"");
  EXPECT_EQ(w["oldPinEdit"]["maxLength"], 40);
  EXPECT_EQ(w["newPinEdit"]["maxLength"], 8);
  EXPECT_EQ(w["hintLabel"]["text"], "输入合法，请点击确定修改口令");

  // The pattern and its message arrive as written: a new PIN of nine characters is refused.
  Script({Type(old40, "oldPinEdit"),
          Type("abc123456", "newPinEdit"),
          Type("abc123456", "confirmPinEdit"),
          {{"dump", "d"}},
          Key("Escape")});
  p.MaxPINLen = 32;
  EXPECT_EQ(Err(dialog_.ChangePasswordDevice("k", p)), "取消操作");
  EXPECT_EQ(Widgets()["hintLabel"]["text"], "新密码须为6到8位");
  ExpectNoFilesLeft();
}

TEST_F(RealHostTest, SelectionAndMessageBox) {
  Script({{{"clickRow", "nameList"}, {"row", 2}}, Key("Enter")});
  auto got = dialog_.SelectCert({"张三 \"sign\"", "<b>b</b>", "C\\D"});
  ASSERT_TRUE(got) << Err(got);
  EXPECT_EQ(*got, 2);
  EXPECT_EQ(Widgets()["nameList"]["items"], Value::array({"张三 \"sign\"", "<b>b</b>", "C\\D"}));

  // A name holding the list's separator keeps every later position where it was.
  Script({{{"clickRow", "nameList"}, {"row", 1}}, Key("Enter")});
  got = dialog_.SelectDevice({"key;1", "key 2"});
  ASSERT_TRUE(got) << Err(got);
  EXPECT_EQ(*got, 1);
  EXPECT_EQ(Widgets()["nameList"]["items"].size(), 2u);

  Script({Key("Escape")});
  EXPECT_EQ(Err(dialog_.SelectSeal({"章"})), kUserCancel);

  Script({Key("Enter")});
  EXPECT_TRUE(dialog_.MessageBox("提示", "第一行\n第二行 \"引号\""));
  EXPECT_EQ(Widgets()["qt_msgbox_label"]["text"], "第一行\n第二行 \"引号\"");
  ExpectNoFilesLeft();
}

TEST_F(RealHostTest, FileDialogs) {
  const fs::path dir = root_ / "文件";
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b c.txt") << "b";
  Script({{{"set", "fileNameEdit"}, {"text", "\"a.txt\" \"b c.txt\""}}, Key("Enter")});
  auto files = dialog_.GetOpenFileNames("打开", dir.string(), "Text (*.txt)");
  ASSERT_TRUE(files) << Err(files);
  EXPECT_EQ(*files,
            (std::vector<std::string>{(dir / "a.txt").string(), (dir / "b c.txt").string()}));

  Script({Key("Escape")});
  files = dialog_.GetOpenFileNames("打开", dir.string(), "");
  ASSERT_TRUE(files) << Err(files);  // an empty list is an answer
  EXPECT_TRUE(files->empty());

  Script({Key("Enter")});
  auto save = dialog_.GetSaveFileName("保存", dir.string(), "PDF (*.pdf)", "签名 结果.pdf");
  ASSERT_TRUE(save) << Err(save);
  EXPECT_EQ(*save, (dir / "签名 结果.pdf").string());

  Script({Key("Escape")});
  EXPECT_EQ(Err(dialog_.GetOpenFileName("打开", dir.string(), "")), kUserCancel);
  ExpectNoFilesLeft();
}

// The confirm windows talk to the service's own callback server on its fixed port (the
// tests run in a network namespace of their own).
class ConfirmHostTest : public RealHostTest {
 protected:
  void SetUp() override {
    RealHostTest::SetUp();
    ResetUiServerForTesting();
    startUiServer(pool_);
    ASSERT_TRUE(CurrentUiServer());
  }
  void TearDown() override {
    for (auto& t : helpers_) t.join();
    stopUiServer();
    ResetUiServerForTesting();
    RealHostTest::TearDown();
  }
  // Runs f on a thread of its own after ms.
  void After(int ms, std::function<void()> f) {
    helpers_.emplace_back([ms, f = std::move(f)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      f();
    });
  }
  // Tries f until it succeeds, for a dialog that a busy machine brings up late.
  static bool Eventually(const std::function<bool()>& f) {
    return mw::testing::support::Eventually(f, std::chrono::seconds(15));
  }
  static Value Sleep(int ms) { return {{"sleep", ms}}; }
  static Value Dump(const std::string& label) { return {{"dump", label}}; }
  static Value Click(const std::string& name) { return {{"click", name}}; }

  IoPool pool_{1};
  std::vector<std::thread> helpers_;
};

TEST_F(ConfirmHostTest, LoginTakesAPushedListAndAnswersTheKeyPage) {
  CommonConfirmParam p;
  p.DefaultType = "ukey";
  p.CertList = {"张三", "李四", "王五"};
  p.RefreshCertListCallBack = [] {
    return Result<RefreshCertListResult>(RefreshCertListResult{"张三;李四;王五"});
  };
  std::vector<int32_t> asked;
  std::mutex askedMu;
  p.GetPasswordParamCallBack = [&](int32_t i) {
    std::lock_guard lock(askedMu);
    asked.push_back(i);
    return Result<PasswordParam>(PasswordParam{10, 3, 6, 8});
  };
  After(1500, [this] {
    EXPECT_TRUE(Eventually([this] {
      return bool(dialog_.UpdateConfirm("login1", "refreshCertList", {{"certList", "甲;乙;丙"}}));
    }));
  });
  Script({Sleep(2500),
          Dump("pushed"),
          {{"choose", "cbCertList"}, {"index", 1}},
          Type("123456", "lePassword"),
          Sleep(200),
          Click("pbUKeyOk")});
  auto got = dialog_.ShowCommonLoginConfirm("login1", p);
  ASSERT_TRUE(got) << Err(got);
  EXPECT_EQ(got->Type, "ukey");
  EXPECT_EQ(got->Password.str(), "123456");
  EXPECT_EQ(got->SelectCert, 1);
  Value w = Widgets();
  EXPECT_EQ(w["cbCertList"]["items"], Value::array({"甲", "乙", "丙"}));
  EXPECT_EQ(w["lretryTimes"]["text"], "剩余尝试次数：3次");
  std::lock_guard lock(askedMu);
  EXPECT_EQ(asked.back(), 1);
  ExpectNoFilesLeft();
}

TEST_F(ConfirmHostTest, EndsByTheServiceOrByThePerson) {
  CommonConfirmParam login;
  login.CertList = {"张三"};
  After(1500, [this] {
    EXPECT_TRUE(Eventually([this] { return bool(dialog_.CloseConfirm("login2")); }));
  });
  Script({});
  auto closed = dialog_.ShowCommonLoginConfirm("login2", login);
  ASSERT_TRUE(closed) << Err(closed);
  EXPECT_EQ(closed->Type, "");
  EXPECT_EQ(closed->Password.str(), "");

  VQEConfirmParam vqe;
  vqe.Title = "扫码签名";
  vqe.QrCodeTimeOut = 60;
  for (Value end : {Key("Escape"), Value{{"close", true}}}) {
    Script({end});
    EXPECT_EQ(Err(dialog_.ShowVQEConfirm("vqe1", vqe)), kUserCancel) << end.dump();
  }
  for (auto& t : helpers_) t.join();
  helpers_.clear();
  After(1500,
        [this] { EXPECT_TRUE(Eventually([this] { return bool(dialog_.CloseConfirm("vqe2")); })); });
  Script({});
  EXPECT_TRUE(dialog_.ShowVQEConfirm("vqe2", vqe));
  ExpectNoFilesLeft();
}

TEST_F(ConfirmHostTest, RefreshShowsTheNewCodeAndRestartsTheCountdown) {
  VQEConfirmParam vqe;
  vqe.Title = "扫码签名";
  vqe.QrCodeTimeOut = 1;
  vqe.UpdateVqeQrCodeCallBack = [] {
    return Result<UpdateVqeQrCodeResult>(UpdateVqeQrCodeResult{"", 30, "请重新扫码"});
  };
  Script({Sleep(1300), Dump("expired"), Click("pbRefreshQrCode"), Sleep(1500), Dump("new"),
          Key("Escape")});
  EXPECT_EQ(Err(dialog_.ShowVQEConfirm("vqe3", vqe)), kUserCancel);
  Value w = Widgets();
  EXPECT_EQ(w["lQrCodeTimeOutInfo"]["text"], "请在29秒内完成操作");
  EXPECT_EQ(w["lQrCodeTimeOutInfo"]["styleSheet"], "color:black;");
  EXPECT_EQ(w["lQrCodeMessage"]["text"], "请重新扫码");
  EXPECT_FALSE(w["pbRefreshQrCode"]["enabled"]);
}

}  // namespace
}  // namespace mw::common::ui::qt
