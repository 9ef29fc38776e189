#pragma once
// The evidence store of the cloud crypto service.
#include <memory>
#include <string>

#include "mwservice/cloud/api/cloud_client.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::store {

class CloudStoreContext : public StoreContext {
 public:
  // The client logs its exchanges when the section's debug is set.
  CloudStoreContext(std::string name, config::CloudConfig c);

  std::string GetName() const override { return name_; }
  // The evidence with its verification as JSON (absent parts as null); none when the
  // service answered without it.
  Result<std::optional<std::string>> Read(std::string_view evidId, bool verify) override;
  // The service's id of the stored evidence, as it gave it.
  Result<std::string> Save(std::string_view type, std::string_view data, bool verify) override;

 private:
  std::string name_;
  config::CloudConfig c_;
  std::unique_ptr<cloud::api::ZavroCloudClient> client_;
};

}  // namespace mw::ws::context::store
