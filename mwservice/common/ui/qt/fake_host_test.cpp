// The common dialog over the fake dialog host program: what each operation asks and what it
// makes of each kind of answer, the long-lived dialogs closed by the service, and the
// private folder the dialog files live in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "mwservice/common/ui/qt/common_dialog_qt.h"
#include "mwservice/common/ui/qt/fake_host_test_support.h"

namespace mw::common::ui::qt {
namespace {

using json::Value;
using namespace std::chrono_literals;

// "ok:<result>" or "err:<message>".
template <class T>
std::string Outcome(const Result<T>& r, std::function<std::string(const T&)> show) {
  return r ? "ok:" + show(*r) : "err:" + r.error().message;
}
std::string Outcome(const Status& r) { return r ? "ok:" : "err:" + r.error().message; }

CommonDialogQt dialog;

std::string Pin() {
  return Outcome<Secret>(dialog.LoginCert("Alice", {6, 5, 6, 8}),
                         [](const Secret& s) { return s.str(); });
}
std::string Select(std::vector<std::string> names = {"A", "B", "C"}) {
  return Outcome<int32_t>(dialog.SelectCert(names),
                          [](const int32_t& i) { return std::to_string(i); });
}
std::string Files() {
  return Outcome<std::vector<std::string>>(
      dialog.GetOpenFileNames("t", "/d", "*.pdf"),
      [](const std::vector<std::string>& v) { return std::to_string(v.size()) + " files"; });
}
std::string CommonLogin(const std::string& id) {
  CommonConfirmParam p;
  p.App = "app";
  p.DefaultType = "ukey";
  p.CertList = {"甲;1", "乙"};
  return Outcome<ShowCommonLoginResult>(
      dialog.ShowCommonLoginConfirm(id, p), [](const ShowCommonLoginResult& r) {
        return r.Type + "/" + r.Password.str() + "/" + std::to_string(r.SelectCert);
      });
}

class FakeHostDialogs : public FakeHostTest {};

TEST_F(FakeHostDialogs, EachRequestAndAnswer) {
  struct Case {
    const char* what;
    Value answer;  // the fake host's script for the request
    std::function<std::string()> call;
    std::string outcome;
    std::string request = "";  // a piece of the request file the host read
  };
  const Case cases[] = {
      {"PIN",
       {{"response", {{"ret", 0}, {"password", "123456"}}}},
       Pin,
       "ok:123456",
       "\"name\": \"VerifyPin\",\n  \"certName\": \"Alice\",\n  \"maxRetryCount\": 6"},
      {"empty PIN is an answer", {{"response", {{"ret", 0}, {"password", ""}}}}, Pin, "ok:"},
      {"PIN cancelled",
       {{"response", {{"ret", -1}, {"message", "取消操作"}}}},
       Pin,
       "err:取消操作"},
      {"select B",
       {{"response", {{"ret", 0}, {"select", 1}}}},
       [] { return Select(); },
       "ok:1",
       "\"certNameList\": \"A;B;C\""},
      {"members in any order, extra ones, no ret",
       {{"raw", R"({"zz":[1],"select":2})"}},
       [] { return Select(); },
       "ok:2"},
      {"select -1 is a cancel",
       {{"response", {{"ret", 0}, {"select", -1}}}},
       [] { return Select(); },
       "err:用户取消操作"},
      {"select with ret -1",
       {{"response", {{"ret", -1}, {"select", 0}, {"message", "坏了"}}}},
       [] { return Select(); },
       "err:坏了"},
      {"names with the separator and empty ones",
       {{"response", {{"select", 2}}}},
       [] {
         return Select({"x;y", "", "z"});
       },
       "ok:2",
       "\"certNameList\": \"x；y; ;z\""},
      {"no file list chosen",
       {{"response", {{"ret", 0}, {"fileNames", Value::array()}}}},
       Files,
       "ok:0 files"},
      {"file list missing", {{"response", {{"ret", 0}}}}, Files, "err:用户取消操作"},
      {"message box without answer",
       {{"exit", 0}},
       [] { return Outcome(dialog.MessageBox("t", "a \"quoted\"\\\nline")); },
       "err:EOF",
       R"("message": "a \"quoted\"\\\nline")"},
      {"message box answered",
       {{"response", {{"ret", 0}}}},
       [] { return Outcome(dialog.MessageBox("t", "m")); },
       "ok:"},
      {"the host's -1", {{"exit", -1}}, Pin, "err:exit status 255"},
      {"a host killed", {{"signal", 9}}, Pin, "err:signal: killed"},
      {"an answer that is not JSON",
       {{"raw", "{not json"}},
       [] { return Select().substr(0, 4); },
       "err:"},
      {"an empty answer", {{"empty", true}}, Pin, "err:EOF"},
      {"PIN change",
       {{"response", {{"ret", 0}, {"oldPassword", "1"}, {"newPassword", "2"}}}},
       [] {
         return Outcome<ChangedPin>(
             dialog.ChangePasswordDevice("K", {.NewNotEqualOld = true, .Rule = 3}),
             [](const ChangedPin& p) { return p.OldPin.str() + ">" + p.NewPin.str(); });
       },
       "ok:1>2",
       "\"newNotEqualOld\": 1,\n  \"rule\": 3"},
      {"QR confirm cancelled",
       {{"response", {{"ret", -1}}}},
       [] { return Outcome(dialog.ShowVQEConfirm("40", {.Title = "t"})); },
       "err:用户取消操作",
       "\"name\": \"ShowVQEConfirm\",\n  \"id\": \"40\""},
      {"QR confirm ended without answer",
       {{"exit", 0}},
       [] { return Outcome(dialog.ShowVQEConfirm("40", {})); },
       "ok:"},
      {"QR confirm host exits 3",
       {{"exit", 3}},
       [] { return Outcome(dialog.ShowVQEConfirm("40", {})); },
       "err:exit status 3"},
      {"QR confirm with an empty answer",
       {{"empty", true}},
       [] { return Outcome(dialog.ShowVQEConfirm("40", {})); },
       "err:EOF"},
      {"key page answered",
       {{"response", {{"ret", 0}, {"type", "ukey"}, {"password", "9"}, {"selectCert", 1}}}},
       [] { return CommonLogin("41"); },
       "ok:ukey/9/1",
       "\"defaultType\": \"ukey\",\n  \"certList\": \"甲；1;乙\""},
      {"common login ended without answer",
       {{"exit", 0}},
       [] { return CommonLogin("41"); },
       "ok://0"},
      {"common login host exits 3",
       {{"exit", 3}},
       [] { return CommonLogin("41"); },
       "err:exit status 3"},
      {"notification without buttons",
       {{"response", {{"buttonClicked", 0}}}},
       [] { return Outcome(dialog.ShowNotification("1", "t", {.Message = "m"}, {})); },
       "ok:",
       "\"baseHeight\": 0,\n  \"actions\": \"\""},
      {"notification host exits 3",
       {{"exit", 3}},
       [] { return Outcome(dialog.ShowNotification("1", "t", {}, {})); },
       "err:exit status 3"},
      {"notification ended without answer",
       {{"exit", 0}},
       [] { return Outcome(dialog.ShowImageNotification("2", "t", {}, {})); },
       "ok:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script({{"*", c.answer}});
    EXPECT_EQ(c.call(), c.outcome);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const auto& argv = records[0]["argv"];
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(fs::path(argv[1].get<std::string>()).parent_path(), private_);
    if (!c.request.empty()) {
      EXPECT_NE(records[0]["request"].get<std::string>().find(c.request), std::string::npos)
          << records[0]["request"];
    }
    EXPECT_TRUE(TmpEmpty());
  }
}

// Waits until the confirm dialog id is registered (a push no longer misses the id).
bool WaitOpen(const std::string& id) {
  for (int i = 0; i < 2000; ++i) {
    auto st = dialog.UpdateConfirm(id, "x", Value::object());
    if (st || st.error().message != "没有找到界面ID") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Ids of their own: an ended dialog stays registered until it is closed or replaced.
TEST_F(FakeHostDialogs, DialogsTheServiceClosesEndWithoutError) {
  Script({{"*", {{"block", true}}}});

  auto vqe = std::async(std::launch::async, [] { return dialog.ShowVQEConfirm("closed-1", {}); });
  EXPECT_TRUE(WaitOpen("closed-1"));
  EXPECT_TRUE(dialog.CloseConfirm("closed-1"));
  EXPECT_TRUE(vqe.get());

  auto login = std::async(std::launch::async, [] { return CommonLogin("closed-2"); });
  EXPECT_TRUE(WaitOpen("closed-2"));
  EXPECT_TRUE(dialog.CloseConfirm("closed-2"));
  EXPECT_EQ(login.get(), "ok://0");

  // A second confirm under the same id replaces the first, which ends without error.
  auto first = std::async(std::launch::async, [] { return dialog.ShowVQEConfirm("closed-3", {}); });
  EXPECT_TRUE(WaitOpen("closed-3"));
  auto second =
      std::async(std::launch::async, [] { return dialog.ShowVQEConfirm("closed-3", {}); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(WaitOpen("closed-3"));
  EXPECT_TRUE(dialog.CloseConfirm("closed-3"));
  EXPECT_TRUE(second.get());

  EXPECT_TRUE(dialog.CloseConfirm("never opened"));
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(FakeHostDialogs, AnUnsafeDialogFolderIsRefused) {
  Script({{"*", {{"response", {{"ret", 0}, {"password", "1"}}}}}});
  ASSERT_EQ(Pin(), "ok:1");
  struct stat st {};
  ASSERT_EQ(::lstat(private_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Open to others.
  fs::permissions(private_, fs::perms(0755));
  EXPECT_EQ(Pin().rfind("err:not a private folder", 0), 0u);
  EXPECT_FALSE(dialog.ShowVQEConfirm("9", {}));

  // A link planted in its place, to a folder another could read.
  fs::remove_all(private_);
  fs::create_directories(root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", fs::perms(0700));
  fs::create_directory_symlink(root_ / "elsewhere", private_);
  EXPECT_EQ(Pin().rfind("err:not a private folder", 0), 0u);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // Another user's.
  if (::geteuid() == 0) {
    fs::remove(private_);
    fs::create_directory(private_);
    fs::permissions(private_, fs::perms(0700));
    ASSERT_EQ(::chown(private_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Pin().rfind("err:not a private folder", 0), 0u);
  }
  EXPECT_EQ(Records().size(), 1u);  // only the first dialog ran a host
}

// Each case is a service starting on a dialog folder of its own test, with or without another
// service running; the lock file stands for the services as they hold it.
class DialogFolderSweep : public FakeHostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DialogFolderSweep, StartUpSweepsWhatAnEarlierRunLeftButNotARunningServicesFiles) {
  ASSERT_TRUE(DialogFolder());
  for (const char* name : {"mui-req-1.json", "mui-resp-2.json", "keep.json"}) {
    std::ofstream(private_ / name) << "{}";
  }
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(private_)) out.insert(e.path().filename());
    return out;
  };
  const std::string lock = (private_ / "service.lock").string();
  auto otherService = [&] { return ::open(lock.c_str(), O_RDWR | O_CREAT, 0600); };
  const bool anotherRuns = GetParam();
  int other = -1;
  if (anotherRuns) {
    other = otherService();
    ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  }
  SweepDialogFiles();
  SweepDialogFiles();  // once a process
  if (anotherRuns) {
    EXPECT_EQ(names().size(), 4u);
    ::close(other);
  } else {
    EXPECT_EQ(names(), (std::set<std::string>{"keep.json", "service.lock"}));
  }
  // Either way this service now holds the folder: one started after it sweeps nothing, even
  // once the other service has gone.
  const int later = otherService();
  EXPECT_NE(::flock(later, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(::flock(later, LOCK_SH | LOCK_NB), 0);
  ::close(later);
}

INSTANTIATE_TEST_SUITE_P(AnotherService, DialogFolderSweep, ::testing::Bool());

}  // namespace
}  // namespace mw::common::ui::qt
