// Many threads on one key while another plugs and unplugs it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "softskf/blobs.h"
#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

using namespace std::chrono_literals;

class StressTest : public KeyTest {};

TEST_F(StressTest, EightWorkersAndAPluggerEndConsistent) {
  ASSERT_EQ(AddContainer(root_, "KEY1", "APP1", "SIGN"), "");
  std::string pem;
  ASSERT_EQ(GenerateKeyPair(root_, "KEY1", "APP1", "SIGN", "sm2", 0, true, &pem), "");
  ASSERT_EQ(AddFile(root_, "KEY1", "APP1", {"data", SECURE_USER_ACCOUNT, 0xFF, Bytes(64, 7)}), "");

  auto connect = SKF(*lib_, SKF_ConnectDev);
  auto disconnect = SKF(*lib_, SKF_DisConnectDev);
  auto openApp = SKF(*lib_, SKF_OpenApplication);
  auto openCon = SKF(*lib_, SKF_OpenContainer);
  auto verify = SKF(*lib_, SKF_VerifyPIN);
  auto sign = SKF(*lib_, SKF_ECCSignData);
  auto read = SKF(*lib_, SKF_ReadFile);
  auto exportKey = SKF(*lib_, SKF_ExportPublicKey);
  auto wait = SKF(*lib_, SKF_WaitForDevEvent);

  // Codes a call may meet while the key comes and goes.
  const std::set<ULONG> allowed = {SAR_OK, SAR_DEVICE_REMOVED, SAR_USER_NOT_LOGGED_IN,
                                   SAR_INVALIDPARAMERR};
  std::atomic<bool> stop{false};
  std::atomic<int> signatures{0}, reads{0}, logins{0}, unexpected{0};
  std::atomic<ULONG> lastUnexpected{0};
  std::mutex sigMu;
  std::vector<std::pair<ECCSIGNATUREBLOB, ECCPUBLICKEYBLOB>> samples;
  const Bytes digest(32, 0x5a);

  auto worker = [&](int id) {
    auto check = [&](ULONG rv) {
      if (allowed.count(rv) == 0) {
        unexpected++;
        lastUnexpected = rv;
      }
      return rv == SAR_OK;
    };
    while (!stop) {
      DEVHANDLE dev = nullptr;
      HAPPLICATION app = nullptr;
      HCONTAINER con = nullptr;
      if (!check(connect(const_cast<char*>("KEY1"), &dev))) continue;
      if (check(openApp(dev, const_cast<char*>("APP1"), &app)) &&
          check(openCon(app, const_cast<char*>("SIGN"), &con))) {
        for (int i = 0; i < 5 && !stop; ++i) {
          ULONG retry = 0;
          if (check(verify(app, USER_TYPE, const_cast<char*>(kUserPin), &retry))) logins++;
          BYTE buf[64];
          ULONG len = sizeof buf;
          if (check(read(app, const_cast<char*>("data"), 0, 64, buf, &len))) reads++;
          ECCSIGNATUREBLOB sig;
          ECCPUBLICKEYBLOB pub;
          ULONG plen = sizeof pub;
          if (check(sign(con, const_cast<BYTE*>(digest.data()), 32, &sig)) &&
              check(exportKey(con, TRUE, reinterpret_cast<BYTE*>(&pub), &plen))) {
            signatures++;
            if (id == 0) {
              std::lock_guard lock(sigMu);
              samples.emplace_back(sig, pub);
            }
          }
        }
      }
      EXPECT_EQ(disconnect(dev), SAR_OK);
    }
  };

  std::vector<ULONG> events;
  std::thread waiter([&] {
    while (!stop) {
      char name[64];
      ULONG len = sizeof name, type = 0;
      if (wait(name, &len, &type) == SAR_OK) events.push_back(type);
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back(worker, i);
  int toggles = 0;
  // At least 2 s, and on a loaded machine until every kind of call has got through a few times.
  const auto start = std::chrono::steady_clock::now();
  auto done = [&] {
    auto now = std::chrono::steady_clock::now();
    bool progress = signatures >= 8 && reads >= 8 && logins >= 8;
    return now - start > 20s || (now - start > 2s && progress);
  };
  // Plugged for 10 ms at a time; longer, up to 160 ms, where the calls are too slow to get a
  // signature through that (a ThreadSanitizer build on a loaded machine).
  auto plugged = 10ms;
  while (!done()) {
    ASSERT_EQ(SKF(*lib_, SoftSKF_Unplug)("KEY1"), SAR_OK);
    std::this_thread::sleep_for(3ms);
    ASSERT_EQ(SKF(*lib_, SoftSKF_Plug)("KEY1"), SAR_OK);
    std::this_thread::sleep_for(plugged);
    toggles++;
    if (toggles % 100 == 0 && signatures < 8 && plugged < 160ms) plugged *= 2;
  }
  stop = true;
  for (auto& t : workers) t.join();
  SKF(*lib_, SKF_CancelWaitForDevEvent)();
  waiter.join();

  EXPECT_EQ(unexpected.load(), 0) << std::hex << "last code 0x" << lastUnexpected.load();
  EXPECT_GT(signatures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(logins.load(), 0);
  // Events alternate, removal first, and never outnumber the real changes.
  ASSERT_LE(events.size(), static_cast<size_t>(2 * toggles));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], i % 2 == 0 ? ULONG{SKF_DEV_EVENT_REMOVAL} : ULONG{SKF_DEV_EVENT_ARRIVAL});
  }
  for (const auto& [sig, pub] : samples) {
    PKey key = KeyFromEccBlob(pub);
    Bytes r, s;
    BlobToSignature(sig, r, s);
    ASSERT_TRUE(key && Sm2VerifyDigest(key.get(), digest, r, s));
  }
  // Only right PINs were given: the counter is full and the key is intact.
  HAPPLICATION app = OpenApp(Connect());
  ULONG max = 0, remain = 0;
  BOOL def = FALSE;
  ASSERT_EQ(SKF(*lib_, SKF_GetPINInfo)(app, USER_TYPE, &max, &remain, &def), SAR_OK);
  EXPECT_EQ(remain, max);
  EXPECT_EQ(def, TRUE);
  EXPECT_TRUE(LoadDevice(root_, "KEY1").has_value());
}

}  // namespace
}  // namespace softskf::tests
