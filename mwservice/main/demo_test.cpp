// The demo: the folder that scripts/install-demo makes from the test build and the service
// started from it (a second install or run while it serves changes nothing; an install over a
// folder replaces its files without rewriting them), and scripts/run with its page.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "mwservice/main/browser_test_support.h"
#include "mwservice/main/service_test_support.h"
#include "platform/process.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

std::string Script(const std::string& name) {
  return std::string(std::getenv("MW_SOURCE_DIR")) + "/scripts/" + name;
}

// A demo folder at <tmp>/run/demo: the configuration folder that the service creates two
// levels above its own then lies in the temporary folder too.
struct DemoDir {
  std::string root = MakeTempDir("demo");
  std::string dir = root + "/run/demo";
  ~DemoDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::unique_ptr<testing::Program> InstallDemo(const std::string& dir) {
  return testing::Program::Start({"bash", Script("install-demo"), MW_BUILD_DIR, dir});
}

// Inode, change time and size of every file below dir: what any rewrite changes.
using FileStates = std::map<std::string, std::tuple<ino_t, int64_t, off_t>>;
FileStates FilesBelow(const std::string& dir) {
  FileStates out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (!e.is_regular_file() || ::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().string()] = {
        st.st_ino, int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, st.st_size};
  }
  return out;
}

// scripts/screenshots sets MW_SCREENSHOTS_DIR: the page is saved there at each step as a
// person sees it.
void Shot(testing::Browser& page, const std::string& name) {
  const char* dir = std::getenv("MW_SCREENSHOTS_DIR");
  if (!dir || !*dir) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto st = page.Screenshot(std::string(dir) + "/" + name + ".png");
  EXPECT_TRUE(st) << name << ": " << st.error().message;
}

// GetDevices on a new mw connection until the demo key is listed (the service loads its
// drivers in the background after it starts); the last reply, or the failure.
std::string WaitDemoKey() {
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = mw::testing::wsclient::WsClient::Connect(18210, o);
  if (!c) return c.error().message;
  return testing::DevicesWithKey(**c, "DEMO");
}

TEST(Demo, SecondRunOrInstallWhileTheDemoServesChangesNothing) {
  DemoDir demo;
  auto install = InstallDemo(demo.dir);
  ASSERT_EQ(install->Wait(120s), 0) << install->Output();
  auto service = testing::Program::Start({demo.dir + "/mwservice"}, demo.dir);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << service->Output();
  ASSERT_NE(WaitDemoKey().find("-DEMO\""), std::string::npos) << service->Output();
  const FileStates before = FilesBelow(demo.dir);
  ASSERT_GT(before.size(), 5u);

  auto env = platform::CurrentEnvironment();
  env.push_back("MW_RUN_BUILD_DIR=" + std::string(MW_BUILD_DIR));
  env.push_back("MW_DEMO_DIR=" + demo.dir);
  const std::vector<std::vector<std::string>> again = {
      {"bash", Script("run")}, {"bash", Script("install-demo"), MW_BUILD_DIR, demo.dir}};
  for (const auto& argv : again) {
    SCOPED_TRACE(argv[1]);
    auto p = testing::Program::Start(argv, {}, env);
    EXPECT_EQ(p->Wait(120s), 1) << p->Output();
    EXPECT_NE(p->Output().find("18210 18215 already served"), std::string::npos) << p->Output();
  }
  EXPECT_EQ(FilesBelow(demo.dir), before);
  // The first service still serves and still calls into the key driver it has mapped.
  EXPECT_NE(WaitDemoKey().find("-DEMO\""), std::string::npos) << service->Output();
  EXPECT_FALSE(service->Wait(0ms)) << service->Output();
}

TEST(Demo, InstallOverAFolderRenamesNewFilesOverTheOldOnes) {
  DemoDir demo;
  auto first = InstallDemo(demo.dir);
  ASSERT_EQ(first->Wait(120s), 0) << first->Output();
  const std::string lib = demo.dir + "/skf/softskf/libsoftskf.so";
  const std::string key = demo.dir + "/softskf-store/DEMO/device.json";
  const std::string keyText = testing::ReadFile(key);
  // What a running service has mapped: the old driver, open.
  int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat old {};
  ASSERT_EQ(::fstat(fd, &old), 0);
  const FileStates before = FilesBelow(demo.dir);

  auto second = InstallDemo(demo.dir);
  ASSERT_EQ(second->Wait(120s), 0) << second->Output();
  const FileStates after = FilesBelow(demo.dir);
  for (const char* name :
       {"/mwservice", "/ui/dialoghost", "/skf/softskf/libsoftskf.so", "/skf/softskf/skf.json",
        "/skf/softskf/softskf.conf", "/wsConfig.json", "/serverPoolsConfig.json"}) {
    SCOPED_TRACE(name);
    const std::string path = demo.dir + name;
    ASSERT_TRUE(before.count(path) && after.count(path));
    EXPECT_NE(std::get<0>(after.at(path)), std::get<0>(before.at(path)));
  }
  // The open driver was left whole, and nothing of the install is left behind.
  struct stat now {};
  ASSERT_EQ(::fstat(fd, &now), 0);
  EXPECT_EQ(now.st_size, old.st_size);
  EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
  ::close(fd);
  EXPECT_EQ(after.size(), before.size());
  // The demo key is kept as it is, not made again.
  EXPECT_EQ(testing::ReadFile(key), keyText);
  EXPECT_EQ(std::get<0>(after.at(key)), std::get<0>(before.at(key)));
}

// A shell command run in a folder of its own; its exit code and output.
std::pair<std::optional<int>, std::string> Shell(const std::string& command) {
  std::string dir = testing::MakeTempDir("shell");
  auto p = testing::Program::Start({"bash", "-c", command}, dir);
  auto code = p->Wait(60s);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return {code, p->Output()};
}

// The text of the element with the id, as an expression.
std::string TextOf(const std::string& id) {
  return "document.getElementById('" + id + "').textContent";
}

// Chooses the option of a select whose text begins with the common name.
std::string Pick(const std::string& select, const std::string& cn) {
  return "(() => { const s = document.getElementById('" + select +
         "');"
         " const o = [...s.options].find((o) => o.textContent.startsWith('" +
         cn +
         " ('));"
         " if (o) s.value = o.value; return !!o; })()";
}

std::string Rows(const std::string& tbody) {
  return "document.querySelectorAll('#" + tbody + " tr:not(:has(.empty))')";
}

// Runs the command the page shows for the signature and expects "Verified OK"; for another
// text the same command fails.
void ExpectVerifies(testing::Browser& page) {
  std::string command = page.Eval(TextOf("verify-command"))->get<std::string>();
  auto [code, out] = Shell(command);
  EXPECT_EQ(code, 0) << command << "\n" << out;
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  auto at = command.find("line two");
  ASSERT_NE(at, std::string::npos) << command;
  auto [otherCode, otherOut] = Shell(command.replace(at, 8, "line 2"));
  EXPECT_NE(otherCode, 0) << otherOut;
}

// Signs the text with the certificate of that common name through the page; the state the
// page ends in.
std::string SignOnThePage(testing::Browser& page, const char* cn, const std::string& text) {
  auto picked = page.Eval(Pick("sign-cert", cn));
  if (!picked || *picked != json::Value(true)) return "no certificate " + std::string(cn);
  if (!page.Eval("document.getElementById('text').value = " + json::Value(text).dump() +
                 "; document.getElementById('sign').click()")) {
    return "not clicked";
  }
  if (!page.WaitTrue(TextOf("sign-state") + " === 'Signed.' || " + TextOf("sign-state") +
                         ".startsWith('Signing failed')",
                     90s)) {
    return "no answer: " + page.Text();
  }
  return page.Eval(TextOf("sign-state"))->get<std::string>();
}

// In place of the demo's dialog host, the person at the desk: the test driver in the real
// host, offscreen, that types the demo PIN into the PIN dialog. Other dialogs (the
// notifications) show offscreen without anyone answering them.
void AnswerThePinDialog(const std::string& demoDir, const std::string& scratch) {
  testing::WriteFile(scratch + "/steps.json", R"([{"wait": true}, {"sleep": 200},
    {"type": "12345678", "to": "pinEdit"}, {"key": "Enter", "to": "pinEdit"}])");
  testing::WriteFile(scratch + "/dialoghost.new",
                     "#!/bin/sh\n"
                     "export QT_QPA_PLATFORM=offscreen DIALOGDRIVER_HOST='" MW_BUILD_DIR
                     "/mwservice/main/ui/dialoghost'\n"
                     "if grep -q '\"name\": \"VerifyPin\"' \"$1\"; then\n"
                     "  export DIALOGDRIVER_SCRIPT='" +
                         scratch + "/steps.json' DIALOGDRIVER_OUT='" + scratch +
                         "/driver.jsonl'\n"
                         "fi\n"
                         "exec '" DIALOGDRIVER_LAUNCHER "' \"$@\"\n");
  fs::permissions(scratch + "/dialoghost.new", fs::perms(0700));
  fs::rename(scratch + "/dialoghost.new", demoDir + "/ui/dialoghost");
}

// scripts/run as a newcomer starts it, and its page in a headless Chromium as a person uses
// it: the key and its certificates listed, a signature on the key not logged in (the PIN
// dialog fails without a display, then the person answers it), a wrong and a right PIN,
// signatures whose openssl command verifies, the key unplugged and plugged back; Ctrl-C then
// stops the service and the page server.
TEST(Demo, RunServesThePageThatListsLogsInAndSigns) {
  DemoDir demo;
  auto env = platform::CurrentEnvironment();
  // No display: the run says so, and a dialog cannot open.
  std::erase_if(env, [](const std::string& e) {
    return e.rfind("DISPLAY=", 0) == 0 || e.rfind("QT_QPA_PLATFORM=", 0) == 0;
  });
  // A build folder given from outside (a fresh clone's) is kept.
  if (!std::getenv("MW_RUN_BUILD_DIR")) {
    env.push_back("MW_RUN_BUILD_DIR=" + std::string(MW_BUILD_DIR));
  }
  env.push_back("MW_DEMO_DIR=" + demo.dir);
  auto run = testing::Program::Start({"bash", Script("run")}, {}, env);
  ASSERT_TRUE(run->WaitOutput("ws://127.0.0.1:18210/middleware", 300s)) << run->Output();
  for (uint16_t port : {18200, 18210, 18215}) {
    ASSERT_TRUE(testing::WaitPortOpen(port, 60s)) << port << "\n" << run->Output();
  }
  EXPECT_NE(run->Output().find("PIN        12345678"), std::string::npos) << run->Output();
  EXPECT_NE(run->Output().find("warning: DISPLAY is not set"), std::string::npos) << run->Output();
  EXPECT_NE(WaitDemoKey().find(R"(-DEMO","deviceName":"SoftSKF")"), std::string::npos)
      << run->Output();

  testing::Browser page("http://127.0.0.1:18200/");
  ASSERT_EQ(page.Error(), "");
  ASSERT_TRUE(page.WaitTrue(Rows("certs") + ".length === 3", 60s)) << page.Text();
  EXPECT_TRUE(page.WaitTrue(TextOf("ws-state") + " === 'connected' && " + TextOf("http-state") +
                            " === 'ok'"))
      << page.Text();
  Shot(page, "demo-page-keys");
  EXPECT_EQ(*page.Eval("[..." + Rows("certs") + "].map((r) => r.cells[0].textContent).sort()"),
            json::Value({"Demo RSA Signer", "Demo SM2 Encryption", "Demo SM2 Signer"}));
  EXPECT_EQ(*page.Eval("[..." + Rows("devices") + "].map((r) => r.cells[0].textContent)"),
            json::Value({"SoftSKF-DEMO"}));

  // Signing on the key not logged in asks for its PIN in a dialog: none opens without a
  // display; with the person answering it, the page gets a signature.
  const std::string text = "It's signed: 原文\nline two";
  EXPECT_EQ(
      SignOnThePage(page, "Demo SM2 Signer", text).rfind("Signing failed: signal: Aborted", 0), 0u)
      << page.Text();
  Shot(page, "demo-page-no-display");
  // A wrong PIN on the page first: once the PIN dialog has logged the key in, its failure and
  // the wrong PIN leave the page. The field is one that browsers do not offer to store.
  EXPECT_EQ(*page.Eval("document.getElementById('pin').autocomplete"), "one-time-code");
  ASSERT_EQ(*page.Eval(Pick("login-cert", "Demo SM2 Signer")), true);
  ASSERT_TRUE(
      page.Eval("document.getElementById('pin').value = '00000000'; "
                "document.getElementById('login').click()"));
  EXPECT_TRUE(page.WaitTrue(TextOf("login-result") + ".startsWith('Login failed: ') && " +
                            TextOf("login-result") + ".endsWith(' tries left.')"))
      << page.Text();
  const std::string scratch = demo.root + "/person";
  fs::create_directories(scratch);
  AnswerThePinDialog(demo.dir, scratch);
  EXPECT_EQ(SignOnThePage(page, "Demo SM2 Signer", text), "Signed.") << page.Text();
  EXPECT_TRUE(page.WaitTrue(TextOf("login-result") +
                            " === '' && document.getElementById('pin').value === ''"))
      << page.Text();
  EXPECT_EQ(*page.Eval(TextOf("sign-alg")), "SM3_SM2");
  Shot(page, "demo-page-signed-through-the-pin-dialog");
  ExpectVerifies(page);
  EXPECT_EQ(testing::ReadFile(scratch + "/driver.jsonl").find("\"error\""), std::string::npos);
  EXPECT_TRUE(
      page.WaitTrue("[..." + Rows("certs") + "].every((r) => r.cells[5].textContent === 'yes')"))
      << page.Text();

  // A wrong PIN is refused on the page with the tries left, the right one logs the key in.
  for (const char* pin : {"00000000", "12345678"}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(*page.Eval(Pick("login-cert", "Demo SM2 Signer")), true);
    ASSERT_TRUE(page.Eval("document.getElementById('pin').value = '" + std::string(pin) +
                          "'; document.getElementById('login').click()"));
    const bool right = std::string(pin) == "12345678";
    EXPECT_TRUE(page.WaitTrue(TextOf("login-result") +
                              (right ? " === 'Logged in.'"
                                     : ".startsWith('Login failed: ') && " +
                                           TextOf("login-result") + ".endsWith(' tries left.')")))
        << page.Text();
    Shot(page, right ? "demo-page-logged-in" : "demo-page-wrong-pin");
  }
  EXPECT_TRUE(
      page.WaitTrue("[..." + Rows("certs") + "].every((r) => r.cells[5].textContent === 'yes')"))
      << page.Text();

  // The command the page shows verifies the signature, and refuses it for another text.
  struct Case {
    const char* cn;
    const char* alg;
  };
  for (auto c : {Case{"Demo SM2 Signer", "SM3_SM2"}, Case{"Demo RSA Signer", "SHA256_RSA"}}) {
    SCOPED_TRACE(c.cn);
    ASSERT_EQ(SignOnThePage(page, c.cn, text), "Signed.") << page.Text();
    EXPECT_EQ(*page.Eval(TextOf("sign-alg")), c.alg);
    Shot(page, std::string("demo-page-signed-") + c.alg);
    ExpectVerifies(page);
  }

  // Unplugging and plugging the demo key with the page's commands shows as events.
  for (auto [id, event, count] :
       {std::tuple{"unplug", "removeDevice", 0}, std::tuple{"plug", "insertDevice", 3}}) {
    SCOPED_TRACE(id);
    auto [code, out] = Shell(page.Eval(TextOf(id))->get<std::string>());
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(page.WaitTrue("[..." + Rows("events") +
                              "].some((r) => r.cells[1].textContent === '" + event + "') && " +
                              Rows("certs") + ".length === " + std::to_string(count)))
        << page.Text();
    Shot(page, std::string("demo-page-") + event);
  }

  // Ctrl-C (SIGINT to the script; its background jobs ignore it) ends the service and the page
  // server.
  ::kill(run->Pid(), SIGINT);
  EXPECT_EQ(run->Wait(30s), 130) << run->Output();
  for (uint16_t port : {18200, 18210, 18215}) EXPECT_FALSE(testing::PortOpen(port)) << port;
}

}  // namespace
}  // namespace mw::main
