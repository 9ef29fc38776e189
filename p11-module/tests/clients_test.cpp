// The module under outside clients: OpenSC's pkcs11-tool, PyKCS11, and p11-kit's server with
// its client module, each a process of its own on a temporary store.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "p11-module/tests/objects_test_support.h"

namespace p11::tests {
namespace {

namespace fs = std::filesystem;

std::pair<int, std::string> Tool(const ModuleHome& home, const std::string& args,
                                 const std::string& module = P11_MODULE) {
  return mw::testing::support::Shell(home.ClientEnv() + "pkcs11-tool --module '" + module + "' " +
                                     args);
}

TEST(Clients, Pkcs11ToolSeesTheModuleAndItsTokens) {
  ModuleHome home;
  auto [rc, out] = Tool(home, "-I");
  EXPECT_NE(out.find("Cryptoki version 2.20"), std::string::npos) << out;
  EXPECT_NE(out.find("Manufacturer     Zavro"), std::string::npos) << out;
  EXPECT_NE(out.find("Library          Zavro ri2v11 module. (ver 1.0)"), std::string::npos) << out;
  // No store: no token.
  std::tie(rc, out) = Tool(home, "-T");
  EXPECT_EQ(out.find("Zavro ri2v11 slot"), std::string::npos) << out;

  for (int i = 0; i < 3; ++i) home.AddDevice(i);
  std::tie(rc, out) = Tool(home, "-T");
  EXPECT_EQ(rc, 0) << out;
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(out.find("Zavro ri2v11 slot " + std::to_string(i)), std::string::npos) << out;
  EXPECT_EQ(out.find("Zavro ri2v11 slot 4"), std::string::npos) << out;
  EXPECT_NE(out.find("token manufacturer : zavro"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  // The label as the record keeps it (GBK), in the UTF-8 that clients read.
  std::tie(rc, out) = Tool(home, "-L");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(keystore::test::Count(out, "token label        : KelmoCA数字证书SM2证书\n"), 3u) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;

  // The flags follow the counter.
  for (int i = 0; i < 5; ++i)
    Tool(home, "--slot 2 --login --login-type user --pin 000000 --change-pin --new-pin 111111");
  std::tie(rc, out) = Tool(home, "-L -v");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Zavro ri2v11 slot 16"), std::string::npos) << out;
  EXPECT_NE(out.find("token flags        : login required, token initialized, PIN initialized"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("login required, token initialized, user PIN count low, final user PIN try"),
            std::string::npos)
      << out;
  EXPECT_EQ(home.DiskTries(1), 1u);
}

TEST(Clients, PyKcs11LoginsPinChangesAndRescans) {
  if (std::string(P11_CLIENT_RUNTIME).find("tsan") != std::string::npos)
    GTEST_SKIP() << "CPython does not run under ThreadSanitizer";
  ModuleHome home;
  for (int i = 0; i < 3; ++i) home.AddDevice(i);
  home.GiveKeyStore(2);
  auto [rc, out] = mw::testing::support::Shell(home.ClientEnv() + "/usr/bin/python3 '" +
                                               P11_PYKCS11_TEST + "' '" + P11_MODULE + "'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("OK"), std::string::npos) << out;
  EXPECT_EQ(home.DiskTries(0), 0u);
  EXPECT_TRUE(store::test::KeyStoreOpens(
      home.store() + "/" + DeviceName(2) + "/Certificate/sign.pfx", "33334444"));
}

TEST(Clients, P11KitServesTheTokensToItsClient) {
  ModuleHome home;
  home.AddDevice(0);
  home.GiveKeyStore(0);
  const std::string socket = home.root() + "/p11kit.sock";
  const std::string name = "p11-module-test";
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::execl("/bin/sh", "sh", "-c",
            (home.ClientEnv() + "XDG_RUNTIME_DIR='" + home.root() +
             "' exec p11-kit server -f -n '" + socket + "' --provider '" + P11_MODULE +
             "' pkcs11: >'" + home.root() + "/server.out' 2>&1")
                .c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = ::access(socket.c_str(), F_OK) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(up);
  const std::string client = "P11_KIT_SERVER_ADDRESS=unix:path=" + socket + " ";
  const std::string tool =
      "pkcs11-tool --module /usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-client.so ";
  auto [rc, out] = mw::testing::support::Shell(client + tool + "-T");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("token manufacturer : zavro"), std::string::npos) << out;
  std::tie(rc, out) = mw::testing::support::Shell(
      client + tool + "--login --pin 640917 --change-pin --new-pin 55556666");
  EXPECT_EQ(rc, 0) << out;
  std::tie(rc, out) = mw::testing::support::Shell(
      client + tool + "--login --pin 640917 --change-pin --new-pin 777777");
  EXPECT_NE(rc, 0) << out;
  EXPECT_EQ(home.DiskTries(0), 5u);
  // The server ends on SIGTERM; one that does not within 5 s (under ThreadSanitizer's
  // preload it may not) is killed: the key store was written at the PIN change.
  ::kill(server, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 250 && (ended = ::waitpid(server, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(server, SIGKILL);
    ::waitpid(server, &status, 0);
  }
  EXPECT_TRUE(store::test::KeyStoreOpens(
      home.store() + "/" + DeviceName(0) + "/Certificate/sign.pfx", "55556666"));
}

TEST(Clients, Pkcs11ToolListsWritesReadsAndDeletesObjects) {
  ModuleHome home;
  home.AddDevice(0);
  home.GiveKeyStore(0);  // one key, as openssl exports it
  DeviceKeys keys;
  AddTwoKeyDevice(home, 1, &keys);
  const std::string dev = home.store() + "/" + DeviceName(1);
  const std::string login = "--slot 2 --login --pin 640917 ";

  auto [rc, out] = Tool(home, "--slot 1 -O");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(keystore::test::Count(out, "Certificate Object"), 1u) << out;
  EXPECT_EQ(keystore::test::Count(out, "Public Key Object"), 1u) << out;
  EXPECT_EQ(keystore::test::Count(out, "Private Key Object"), 2u) << out;

  // Data objects of 5, 16 and 17 bytes, private, and one public.
  for (size_t len : {size_t{5}, size_t{16}, size_t{17}}) {
    SCOPED_TRACE(len);
    const std::string label = "d" + std::to_string(len), file = home.root() + "/" + label;
    Bytes value(len);
    for (size_t i = 0; i < len; ++i) value[i] = static_cast<uint8_t>('a' + i);
    store::test::WriteBytes(file, value);
    std::tie(rc, out) = Tool(
        home, login + "--write-object '" + file + "' --type data --label " + label + " --private");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(OpensslPlain(home, 1, dev + "/pridata/" + label), PaddedValue(value));
    std::tie(rc, out) = Tool(home, login + "--read-object --type data --label " + label +
                                       " --output-file '" + file + ".read'");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(store::test::ReadBytes(file + ".read"), value);
  }
  store::test::WriteBytes(home.root() + "/pub", {'p', 'u', 'b'});
  std::tie(rc, out) =
      Tool(home, "--slot 2 --write-object '" + home.root() + "/pub' --type data --label pub");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(store::test::ReadBytes(dev + "/pubdata/pub"), (Bytes{'p', 'u', 'b'}));
  // Private data only with a login.
  std::tie(rc, out) = Tool(home, "--slot 2 -O");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(keystore::test::Count(out, "Certificate Object"), 2u) << out;
  EXPECT_EQ(keystore::test::Count(out, "Public Key Object"), 2u) << out;
  EXPECT_EQ(keystore::test::Count(out, "Private Key Object"), 2u) << out;
  EXPECT_EQ(keystore::test::Count(out, "Data object"), 1u) << out;
  std::tie(rc, out) = Tool(home, login + "-O");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(keystore::test::Count(out, "Data object"), 4u) << out;

  // Certificates need CKA_SIGN, which pkcs11-tool does not set.
  store::test::WriteBytes(home.root() + "/cert.der", keys.sign.der);
  std::tie(rc, out) =
      Tool(home, login + "--write-object '" + home.root() + "/cert.der' --type cert --label c");
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("CKR_TEMPLATE_INCOMPLETE"), std::string::npos) << out;
  // A label that is no file name in the folder.
  std::tie(rc, out) =
      Tool(home, "--slot 2 --write-object '" + home.root() + "/pub' --type data --label ../pub");
  EXPECT_NE(rc, 0) << out;
  EXPECT_FALSE(fs::exists(dev + "/pub"));
  std::tie(rc, out) = Tool(home, login + "--delete-object --type data --label d16");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_FALSE(fs::exists(dev + "/pridata/d16"));
  EXPECT_TRUE(fs::exists(dev + "/pridata/d17"));

  // The EC mechanism makes SM2 pairs only: a pair on another curve is refused.
  std::tie(rc, out) = Tool(home, login +
                                     "--keypairgen --key-type EC:prime256v1 -m "
                                     "ECDSA-KEY-PAIR-GEN");
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("CKR_TEMPLATE_INCONSISTENT"), std::string::npos) << out;
  EXPECT_EQ(out.find("Key pair generated"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

TEST(Clients, PyKcs11ObjectsAcrossLoginsAndANewDevicesKeyStore) {
  if (std::string(P11_CLIENT_RUNTIME).find("tsan") != std::string::npos)
    GTEST_SKIP() << "CPython does not run under ThreadSanitizer";
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  {
    LoadedModule m;
    ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE s = m.Open(1);
    ASSERT_EQ(m.Login(s, "640917"), CKR_OK);
    const std::string secret = "kept under the PIN";
    ASSERT_EQ(CreateData(m, s, "secret", Bytes(secret.begin(), secret.end()), true), CKR_OK);
  }
  auto [rc, out] = mw::testing::support::Shell(home.ClientEnv() + "/usr/bin/python3 '" +
                                               P11_PYKCS11_OBJECTS_TEST + "' '" + P11_MODULE +
                                               "' '" + home.root() + "'");
  EXPECT_EQ(rc, 0) << out;
  const size_t at = out.find("DEVICE ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string name = out.substr(at + 7, 36);
  const std::string pfx = home.store() + "/" + name + "/Certificate/sign.pfx";
  keystore::test::ExpectNewSigningStore(keystore::test::Pkcs12Info(pfx, "640917"));

  // A PIN change keeps the store open to the new PIN; a new start keeps the device. A new
  // start lists the devices by name, so the new one's random name may come first.
  const int slot = name < DeviceName(0) ? 1 : 2;
  std::tie(rc, out) = Tool(home, "--slot " + std::to_string(slot) +
                                     " --login --pin 640917 --change-pin --new-pin 12345678");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(store::test::KeyStoreOpens(pfx, "12345678"));
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(m.Slots().size(), 2u);
  CK_SESSION_HANDLE s = m.Open(slot);
  ASSERT_EQ(m.Login(s, "12345678"), CKR_OK);
  auto privs = FindAll(m, s, {Attr(CKA_CLASS, CKO_PRIVATE_KEY)});
  ASSERT_EQ(privs.size(), 2u);
  CK_ULONG size = 0;
  EXPECT_EQ(m->C_GetObjectSize(s, privs[0], &size), CKR_OK);
  EXPECT_EQ(size, 68u);
}

// Starts f in a child process with the given module loaded; its pid.
template <class F>
pid_t StartChild(const char* module, F f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    {
      LoadedModule m(module);
      code = f(m);
    }
    ::_exit(code);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Clients, APinChangeKilledAtAnyStepLeavesTheOldOrTheNewPin) {
  const struct {
    const char* point;
    int skip;
    const char* pin;  // the PIN the device opens with afterwards
  } steps[] = {
      {"replace-DeviceInfo.bin", 0, "640917"},  // the spent try, before its rename
      {"replace-sign.pfx.new", 0, "640917"},   {"pin-pending-written", 0, "640917"},
      {"replace-DeviceInfo.bin", 1, "640917"},  // the new record, before its rename
      {"pin-record-written", 0, "55556666"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.point) + " " + std::to_string(step.skip));
    ModuleHome home;
    home.AddDevice(0);
    home.GiveKeyStore(0);
    mw::testing::support::ScopedEnv point("ZAVRO_P11_FAULT", step.point);
    mw::testing::support::ScopedEnv skip("ZAVRO_P11_FAULT_SKIP", std::to_string(step.skip));
    int status = Wait(StartChild(P11_MODULE_FAULTS, [](LoadedModule& m) {
      if (m->C_Initialize(nullptr) != CKR_OK) return 2;
      CK_SESSION_HANDLE s = m.Open(1);
      std::string oldPin = "640917", newPin = "55556666";
      m->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                  reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size());
      return 3;
    }));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ::unsetenv("ZAVRO_P11_FAULT");
    LoadedModule m;
    ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE s = m.Open(1);
    const std::string other = std::string(step.pin) == "640917" ? "55556666" : "640917";
    EXPECT_EQ(m.Login(s, other), CKR_PIN_INCORRECT);
    EXPECT_EQ(m.Login(s, step.pin), CKR_OK);
    const std::string cert = home.store() + "/" + DeviceName(0) + "/Certificate";
    EXPECT_TRUE(store::test::KeyStoreOpens(cert + "/sign.pfx", step.pin));
    EXPECT_FALSE(std::filesystem::exists(cert + "/sign.pfx.new"));
  }
}

TEST(Clients, DataOfAnyLabelOutlivesANewStartAndAWriteKilledHalfwayLeavesNoObject) {
  ModuleHome home;
  home.AddDevice(0);
  home.GiveKeyStore(0);
  mw::testing::support::ScopedEnv point("ZAVRO_P11_FAULT", "replace-.half.tmp");
  int status = Wait(StartChild(P11_MODULE_FAULTS, [](LoadedModule& m) {
    if (m->C_Initialize(nullptr) != CKR_OK) return 2;
    CreateData(m, m.Open(1), ".half.tmp", {1, 2}, false);
    return 3;
  }));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ::unsetenv("ZAVRO_P11_FAULT");
  const std::string pubdata = home.store() + "/" + DeviceName(0) + "/pubdata";
  ASSERT_EQ(std::distance(fs::directory_iterator(pubdata), fs::directory_iterator{}), 1);

  // Labels of the shape a replacement's name once had.
  const std::map<std::string, Bytes> made = {{".x.tmp", {7}}, {".y.1.tmp", {8, 9}}};
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE s = m.Open(1);
  ASSERT_EQ(m.Login(s, "640917"), CKR_OK);
  for (auto& [label, value] : made)
    ASSERT_EQ(CreateData(m, s, label, value, label == ".y.1.tmp"), CKR_OK) << label;
  ASSERT_EQ(m->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  s = m.Open(1);
  ASSERT_EQ(m.Login(s, "640917"), CKR_OK);
  std::map<std::string, Bytes> found;
  for (CK_OBJECT_HANDLE o : FindAll(m, s, {Attr(CKA_CLASS, CKO_DATA)}))
    found[Str(Get(m, s, o, CKA_LABEL))] = Get(m, s, o, CKA_VALUE).bytes;
  EXPECT_EQ(found, made);
}

TEST(Clients, TwoProcessesGuessingAtOnceSpendOneTryEach) {
  ModuleHome home;
  home.AddDevice(0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto guess = [&](LoadedModule& m) {
    if (m->C_Initialize(nullptr) != CKR_OK) return 2;
    CK_SESSION_HANDLE s = m.Open(1);
    char c;
    if (::read(go[0], &c, 1) != 1) return 3;
    for (int i = 0; i < 2; ++i) {
      if (m.Login(s, "999999") != CKR_PIN_INCORRECT) return 4;
    }
    return 0;
  };
  pid_t a = StartChild(P11_MODULE, guess), b = StartChild(P11_MODULE, guess);
  // Both wait on the pipe with the device open, then guess together.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::write(go[1], "xx", 2), 2);
  for (pid_t p : {a, b}) {
    int s = Wait(p);
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << s;
  }
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_EQ(home.DiskTries(0), 2u);
}

}  // namespace
}  // namespace p11::tests
