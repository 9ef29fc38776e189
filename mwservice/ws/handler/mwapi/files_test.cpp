// Local file methods over a real websocket connection to the mw service loop.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi {

using namespace testing;  // NOLINT: the folder's test support
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using handler::mwapi::kParamError;

// A service and page with $TMPDIR, the local data folder and the time zone of the test.
class MwFiles : public ::testing::Test {
 protected:
  MwFiles()
      : dir_(mw::testing::support::MakeTestDir("mwfiles")),
        tmp_(dir_ + "/tmp"),
        tmpdir_("TMPDIR", tmp_),
        data_("XDG_DATA_HOME", dir_ + "/base/data"),
        tz_("CST-8") {
    fs::create_directory(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~MwFiles() override { fs::remove_all(dir_); }
  void SetUp() override {
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
  }
  json Call(const std::string& method, const json& param) {
    auto r = page_->Call(method, param.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? json::parse(*r) : json();
  }
  std::string CallRaw(const std::string& method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool NameMatches(const std::string& path, const std::string& re) {
    return std::regex_match(fs::path(path).filename().string(), std::regex(re));
  }

  std::string dir_;
  std::string tmp_;
  mw::testing::support::ScopedEnv tmpdir_;
  mw::testing::support::ScopedEnv data_;
  mw::testing::support::ScopedTz tz_;
  testing::MwTestService svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(MwFiles, GetFilePathNamesFoldersAndFreshFiles) {
  struct Case {
    std::string param;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"name":"temp"})", R"({"ret":-1,"msg":"不支持的文件路径名称"})"},
      {R"({"name":"TEMP","newFilePattern":"a*b*.txt"})",
       R"({"ret":-1,"msg":"文件模式格式不正确"})"},
      {R"({"name":"TEMP","newFilePattern":"nostar.txt"})",
       R"({"ret":-1,"msg":"文件模式格式不正确"})"},
      {R"({"name":"TEMP"})", R"({"ret":0,"path":")" + tmp_ + "\"}"},
      {R"({"name":"WINDOWS_LOCAL_DATA","newFilePattern":"x*"})",
       R"({"ret":0,"path":")" + dir_ + "/base/data\"}"},
      {R"({"name":""})", kParamError},
      {"", kParamError},
  };
  for (const auto& c : cases) EXPECT_EQ(CallRaw("GetFilePath", c.param), c.reply) << c.param;
  EXPECT_TRUE(fs::is_directory(dir_ + "/base/data"));

  json r = Call("GetFilePath", {{"name", "TEMP"}, {"newFilePattern", "sig-*.p7b"}});
  ASSERT_EQ(r["ret"], 0) << r;
  std::string path = r["path"];
  EXPECT_EQ(fs::path(path).parent_path(), tmp_);
  EXPECT_TRUE(NameMatches(path, "sig-[0-9]+\\.p7b")) << path;
  EXPECT_FALSE(fs::exists(path));  // named, not created
}

TEST_F(MwFiles, WriteFileChoosesItsOutputAndReadFileGivesItBack) {
  struct Case {
    json param;
    std::string name;  // regular expression of the written file's name
  };
  const Case cases[] = {
      {{{"data", "hello"}}, "tempfile-[0-9]+"},
      {{{"data", "hello"}, {"newFilePattern", "out-*"}}, "out-[0-9]+"},
      {{{"data", "hello"}, {"file", ""}, {"newFilePattern", "r-*.txt"}}, "r-[0-9]+\\.txt"},
  };
  for (const auto& c : cases) {
    json r = Call("WriteFile", c.param);
    ASSERT_EQ(r["ret"], 0) << r;
    std::string path = r["file"];
    EXPECT_EQ(fs::path(path).parent_path(), tmp_);
    EXPECT_TRUE(NameMatches(path, c.name)) << path;
    EXPECT_EQ(Slurp(path), "hello");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // A page-named path gets its folders; the bytes come back in either format.
  const std::string named = dir_ + "/new/sub/blob.bin";
  const std::string bytes("\x89PNG\r\n\x1a\n\xff\xfe-ok", 13);
  json w = Call("WriteFile",
                {{"file", named}, {"data", "iVBORw0KGgr//i1vaw=="}, {"dataFormat", "base64"}});
  ASSERT_EQ(w["ret"], 0) << w;
  EXPECT_EQ(w["file"], named);
  EXPECT_EQ(Slurp(named), bytes);
  EXPECT_EQ(Call("ReadFile", {{"file", named}, {"dataFormat", "base64"}}),
            (json{{"ret", 0}, {"data", "iVBORw0KGgr//i1vaw=="}}));
  json text = Call("ReadFile", {{"file", named}, {"dataFormat", "text"}, {"charset", "utf8"}});
  ASSERT_EQ(text["ret"], 0) << text;
  EXPECT_EQ(text["data"], "\xEF\xBF\xBDPNG\r\n\x1a\n\xEF\xBF\xBD\xEF\xBF\xBD-ok");

  // A bad payload writes nothing.
  const std::string notWritten = dir_ + "/never.bin";
  json bad = Call("WriteFile", {{"file", notWritten}, {"data", "@@"}, {"dataFormat", "base64"}});
  EXPECT_EQ(bad["ret"], -1) << bad;
  EXPECT_FALSE(fs::exists(notWritten));
  EXPECT_EQ(CallRaw("WriteFile", R"({"file":"x"})"), kParamError);
  EXPECT_EQ(CallRaw("ReadFile", R"({"dataFormat":"base64"})"), kParamError);
}

TEST_F(MwFiles, InputsThatAreNoRegularFilesFailAtOnce) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string msg;
  };
  const Case cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},
      {dir_, "open " + dir_ + ": not a regular file"},
      {dir_ + "/missing", "open " + dir_ + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call("ReadFile", {{"file", c.file}}), (json{{"ret", -1}, {"msg", c.msg}})) << c.file;
  }
}

TEST_F(MwFiles, OutputsThatAreNoRegularFilesFailAtOnce) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string data(200 * 1024, 'x');  // more than a pipe holds
  for (const std::string& file : {fifo, std::string("/dev/null")}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("WriteFile", {{"file", file}, {"data", data}}),
              (json{{"ret", -1}, {"msg", "open " + file + ": not a regular file"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << file;
  }
  // Nothing waits behind the refused call.
  auto other = svc_.Connect();
  ASSERT_TRUE(other);
  auto r = other->Call("GetFilePath", R"({"name":"TEMP"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, R"({"ret":0,"path":")" + tmp_ + "\"}");
}

TEST_F(MwFiles, PathsHoldingNulAndPatternsWithSeparatorsAreParameterErrors) {
  const std::string a = dir_ + "/a", removable = tmp_ + "/r";
  std::ofstream(a) << "a";
  std::ofstream(removable) << "r";
  const std::string nul("\0", 1);
  const std::pair<std::string, json> cases[] = {
      // Cut at the NUL, each would reach the file or folder before it.
      {"WriteFile", {{"file", a + nul + ".txt"}, {"data", "x"}}},
      {"WriteFile", {{"file", dir_ + "/d" + nul + "/x.txt"}, {"data", "x"}}},
      {"ReadFile", {{"file", a + nul + ".txt"}}},
      {"GetFileInfo", {{"fileName", a + nul + ".txt"}}},
      {"RemoveFile", {{"fileName", removable + nul + ".txt"}}},
      {"GetFilePath", {{"name", "TEMP"}, {"newFilePattern", "x*" + nul}}},
      // A pattern names a file of the temporary folder, never one beside or below it.
      {"GetFilePath", {{"name", "TEMP"}, {"newFilePattern", "../x*"}}},
      {"GetFilePath", {{"name", "TEMP"}, {"newFilePattern", "a/b*"}}},
      {"WriteFile", {{"newFilePattern", "../x*"}, {"data", "x"}}},
      {"WriteFile", {{"newFilePattern", "x*/../../y"}, {"data", "x"}}},
      {"WriteFile", {{"newFilePattern", "a/b*"}, {"data", "x"}}},
      {"WriteFile", {{"newFilePattern", "x*" + nul}, {"data", "x"}}},
  };
  for (const auto& [method, param] : cases) {
    EXPECT_EQ(CallRaw(method, param.dump()), kParamError) << method << " " << param.dump();
  }
  EXPECT_EQ(Slurp(a), "a");
  EXPECT_EQ(Slurp(removable), "r");
  EXPECT_FALSE(fs::exists(dir_ + "/d"));
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // a and r, nothing written
}

TEST_F(MwFiles, ReadFileRefusesAFileNoReplyCouldCarryWithoutReadingIt) {
  const std::string big = dir_ + "/big.bin";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // sparse: 1 GiB without the disk
  ::close(fd);
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallRaw("ReadFile", json{{"file", big}, {"dataFormat", "base64"}}.dump()),
            R"({"ret":-1,"msg":"文件太大"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
}

TEST_F(MwFiles, GetFileInfoGivesSizeAndLocalTime) {
  const std::string file = dir_ + "/info.txt";
  std::ofstream(file) << "twelve bytes";
  // 2024-03-01 06:05:09 UTC, which is 14:05:09 at UTC+8.
  const timeval times[2] = {{1709273109, 0}, {1709273109, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  EXPECT_EQ(CallRaw("GetFileInfo", json{{"fileName", file}}.dump()),
            R"({"ret":0,"fileInfo":{"size":12,"modTime":"2024-03-01 14:05:09"}})");
  EXPECT_EQ(Call("GetFileInfo", {{"fileName", dir_ + "/missing"}}),
            (json{{"ret", -1}, {"msg", "stat " + dir_ + "/missing: No such file or directory"}}));
  EXPECT_EQ(CallRaw("GetFileInfo", "{}"), kParamError);
}

TEST_F(MwFiles, RemoveFileStaysInsideTheServiceFolders) {
  const std::string data = dir_ + "/base/data";
  for (const std::string& d : {data + "/sub", tmp_ + "/empty", tmp_ + "/full", dir_ + "/outside",
                               dir_ + "/tmpX", dir_ + "/baseX"}) {
    fs::create_directories(d);
  }
  for (const std::string& f :
       {tmp_ + "/a.txt", tmp_ + "/full/f", data + "/sub/x.bin", dir_ + "/base/y.txt",
        dir_ + "/outside/secret.txt", dir_ + "/tmpX/f", dir_ + "/baseX/f", tmp_ + "/b\\c"}) {
    std::ofstream(f) << "x";
  }
  fs::create_directory_symlink(dir_ + "/outside", tmp_ + "/dirlink");
  fs::create_symlink(dir_ + "/outside/secret.txt", tmp_ + "/filelink");

  const std::string refused = R"({"ret":-1,"msg":"不支持删除此文件"})";
  const std::string ok = R"({"ret":0})";
  struct Case {
    std::string name;
    std::string reply;
    std::string gone;  // removed by the call; empty: nothing to check
  };
  const Case cases[] = {
      {tmp_ + "/a.txt", ok, tmp_ + "/a.txt"},
      {tmp_ + "/./empty/", ok, tmp_ + "/empty"},
      {data + "/sub/x.bin", ok, data + "/sub/x.bin"},
      {dir_ + "/base/y.txt", ok, dir_ + "/base/y.txt"},  // beside the data folder
      {tmp_ + "/filelink", ok, tmp_ + "/filelink"},      // the link, not its target
      {tmp_ + "/missing.txt", ok, ""},
      {tmp_ + "/no/such/folder/f", ok, ""},
      {tmp_ + "/../outside/secret.txt", refused, ""},
      {tmp_ + "/no/../../outside/secret.txt", refused, ""},
      {tmp_ + "/dirlink/secret.txt", refused, ""},
      {dir_ + "/tmpX/f", refused, ""},
      {dir_ + "/baseX/f", refused, ""},
      {tmp_ + "/b\\c", refused, ""},
      {"outside/secret.txt", refused, ""},
      {tmp_, refused, ""},
      {tmp_ + "/..", refused, ""},
      {"/", refused, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallRaw("RemoveFile", json{{"fileName", c.name}}.dump()), c.reply) << c.name;
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone))) << c.gone;
    }
  }
  for (const std::string& kept :
       {dir_ + "/outside/secret.txt", dir_ + "/tmpX/f", dir_ + "/baseX/f", tmp_ + "/b\\c"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // A folder that is not empty stays, with the system's reason.
  json full = Call("RemoveFile", {{"fileName", tmp_ + "/full"}});
  EXPECT_EQ(full["ret"], -1) << full;
  EXPECT_TRUE(fs::exists(tmp_ + "/full/f"));
  EXPECT_EQ(CallRaw("RemoveFile", "{}"), kParamError);
}

TEST_F(MwFiles, TheHomeFolderIsNoRemovableRoot) {
  // The data folder right below home: the folder holding it is home, which does not count.
  mw::testing::support::ScopedEnv home("HOME", dir_ + "/base");
  fs::create_directories(dir_ + "/base/data");
  std::ofstream(dir_ + "/base/y.txt") << "x";
  std::ofstream(dir_ + "/base/data/z.txt") << "x";
  EXPECT_EQ(CallRaw("RemoveFile", json{{"fileName", dir_ + "/base/y.txt"}}.dump()),
            R"({"ret":-1,"msg":"不支持删除此文件"})");
  EXPECT_TRUE(fs::exists(dir_ + "/base/y.txt"));
  EXPECT_EQ(CallRaw("RemoveFile", json{{"fileName", dir_ + "/base/data/z.txt"}}.dump()),
            R"({"ret":0})");
  EXPECT_FALSE(fs::exists(dir_ + "/base/data/z.txt"));
}

TEST_F(MwFiles, ShowFileDialogAsksTheDialogOfItsType) {
  mw::testing::scripteddialog::ScopedDialog dialog;
  const std::vector<std::string> three = {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"};
  dialog->Answer("GetOpenFileName", "/d/one.pdf");
  dialog->Answer("GetOpenFileNames", three);
  dialog->Answer("GetSaveFileName", "/d/out.pdf");
  // The two ways of closing without a choice: a cancel, and an empty list of several.
  dialog->Refuse("GetOpenFileName", "用户取消操作");
  dialog->Answer("GetOpenFileNames", json::array());
  dialog->Refuse("GetSaveFileName", "用户取消操作");

  const json ask = {{"title", "Choose"}, {"dir", "/d"}, {"filter", "PDF (*.pdf)"}};
  auto with = [&](const std::string& type, json extra = json::object()) {
    json p = ask;
    p["type"] = type;
    p.update(extra);
    return CallRaw("ShowFileDialog", p.dump());
  };
  EXPECT_EQ(with("OpenFile"), R"({"ret":0,"fileNames":["/d/one.pdf"]})");
  EXPECT_EQ(json::parse(with("OpenFiles"))["fileNames"], three);
  EXPECT_EQ(with("SaveFile", {{"selectName", "out.pdf"}}),
            R"({"ret":0,"fileNames":["/d/out.pdf"]})");
  const std::string cancel = R"({"ret":-1,"msg":"用户取消操作"})";
  EXPECT_EQ(with("OpenFile"), cancel);
  EXPECT_EQ(with("OpenFiles"), R"({"ret":0,"fileNames":[]})");
  EXPECT_EQ(with("SaveFile"), cancel);

  // The dialog was told what the page asked.
  auto calls = dialog->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].Name, "Choose");
  EXPECT_EQ(calls[0].Extra["dir"], "/d");
  EXPECT_EQ(calls[0].Extra["filter"], "PDF (*.pdf)");
  EXPECT_EQ(calls[2].Extra["selectName"], "out.pdf");

  // Types are exact; no dialog opens for a wrong or missing one.
  EXPECT_EQ(with("openfile"), R"({"ret":-1,"msg":"不支持的文件对话框类型"})");
  EXPECT_EQ(CallRaw("ShowFileDialog", R"({"title":"x"})"), kParamError);
  EXPECT_EQ(CallRaw("ShowFileDialog", ""), kParamError);
  EXPECT_EQ(dialog->Calls().size(), 6u);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
