#pragma once
// The mobile key served by the mobile cloud-signing service: the "vqe" section of a context
// entry gives the order server and the per-operation order settings.
#include <memory>
#include <string>

#include "mwservice/vqe/manager/manager.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::mkey {

// The token of a common login, encoded compact in this member order.
struct CommonLoginToken {
  std::string app;
  std::string type;
  std::string userId;
  std::string mkeyContext;  // the context's name for a phone login, empty otherwise
  MW_JSON(CommonLoginToken, MW_F(app), MW_F(type), MW_F(userId), MW_F(mkeyContext))
};

class VqeMKeyContext : public MKeyContext {
 public:
  // An empty name or a missing section fails; the version must be "", "v1" or "v2".
  static Result<std::shared_ptr<VqeMKeyContext>> NewVqeMKeyContext(
      const std::string& name, const std::optional<config::VqeConfig>& c);

  VqeMKeyContext(std::string name, config::VqeConfig c, std::string version);

  Result<CommonLoginResult> CommonLogin(ByteView random, std::string_view appName,
                                        std::string_view loginType) override;
  Result<LoginResult> Login(ByteView random) override;
  Result<SignResult> Sign(ByteView data, std::string_view userId) override;

 private:
  struct OrderSettings {
    std::optional<vqe::manager::VQECreateOrderParam> param;
    std::optional<vqe::manager::VQEUiParam> ui;
  };
  OrderSettings Settings(const std::string& op) const;

  const std::string name_;
  const config::VqeConfig c_;
  vqe::manager::VQEManager manager_;
};

}  // namespace mw::ws::context::mkey
