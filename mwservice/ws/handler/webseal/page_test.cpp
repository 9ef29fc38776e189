// The web-seal service as an older page sees it, through a websocket client that no one here
// wrote (Python's websockets package): webseal_page_client.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/middleware/device_admin.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/ws/handler/webseal/webseal_test_support.h"
#include "softskf/provision.h"
#include "testing/support/run_program.h"

namespace mw::ws::handler::webseal::page_test {
namespace {

using namespace std::chrono_literals;
namespace mt = middleware::testing;

// The bound of an upload in pieces: well above a seal signature of the fixture.
constexpr uint64_t kBound = 64 * 1024;

class WebSealPageTest : public testing::WebSealTest {
 protected:
  // A key "k3" with one certificate and the seal "K3" in its index, built beside k2's store
  // for the page's client to plug in by one rename; the paths it moves from and to.
  std::pair<std::string, std::string> StageKey() {
    const std::string staging = mt::FolderOf("b") + "/staging-k3";
    const auto auth = middleware::DeriveDevAuthKey("SN-k3");
    mt::BuildKeyIn(staging, "k3", {mt::Sm2("S")}, seal::asn1::Bytes(auth.begin(), auth.end()));
    const seal::asn1::Bytes index = seal::context::stand_alone::toSealIndex({{"K3", "K3章", 1}});
    EXPECT_EQ(softskf::AddFile(staging, "k3", mt::kAppName,
                               {seal::context::stand_alone::kSealIndexFile, 0xFF, 0xFF, index}),
              "");
    return {staging + "/k3", mt::StoreOf("b") + "/k3"};
  }
};

TEST_F(WebSealPageTest, AnIndependentClientOnTheServicePath) {
  // A seal of k1's RSA certificate alone, beside the SM2 ones of the same application.
  ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app1_, {Seal({r_}, "RS", "公章")}));
  Service({"sa", kBound});
  const auto [plugFrom, plugTo] = StageKey();
  const json::Value facts = {{"port", Service().Port()},
                             {"count", 7},
                             {"cert", s1_->GetCertB64()},
                             {"rsaCert", r_->GetCertB64()},
                             {"userCn", s1_->GetSubjectItem(0).value_or("")},
                             {"bound", kBound},
                             {"plugFrom", plugFrom},
                             {"plugTo", plugTo}};
  const std::string factsPath = mt::Root() + "/webseal_facts.json";
  std::ofstream(factsPath, std::ios::trunc) << facts.dump();
  UserEvents();

  const auto ran =
      mw::testing::support::RunProgram({"/usr/bin/python3",
                                        std::string(std::getenv("MW_SOURCE_DIR")) +
                                            "/mwservice/ws/handler/webseal/webseal_page_client.py",
                                        factsPath},
                                       180s);
  EXPECT_TRUE(ran.ok) << ran.end << "\n" << ran.output;
  EXPECT_NE(ran.output.find("web-seal page: ok"), std::string::npos) << ran.output;
  // Reset, the page's last call, logged out the application of every signing certificate,
  // the plugged key's too, once per certificate.
  const auto events = UserEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "logout"), 5);
  EXPECT_FALSE(app1_->IsLogined());
  EXPECT_FALSE(app2_->IsLogined());
}

}  // namespace
}  // namespace mw::ws::handler::webseal::page_test
