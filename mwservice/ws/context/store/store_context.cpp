#include "mwservice/ws/context/store/store_context.h"

namespace mw::ws::context::store {

CloudStoreContext::CloudStoreContext(std::string name, config::CloudConfig c)
    : name_(std::move(name)),
      c_(std::move(c)),
      client_(cloud::api::NewCloudClient(c_.url, c_.appId, c_.appKey)) {
  client_->SetDebug(c_.debug);
}

Result<std::optional<std::string>> CloudStoreContext::Read(std::string_view evidId, bool verify) {
  cloud::api::request::EvidenceReadRequest req;
  req.EvidId = evidId;
  req.Verify = verify;
  cloud::api::response::EvidenceReadResponse resp;
  MW_TRY(client_->Execute(req, resp));
  if (!resp.data) return std::optional<std::string>();
  return std::optional<std::string>(json::ToJson(*resp.data));
}

Result<std::string> CloudStoreContext::Save(std::string_view type, std::string_view data,
                                            bool verify) {
  cloud::api::request::EvidenceSaveRequest req;
  req.Type = type;
  req.Data = data;
  req.Verify = verify;
  cloud::api::response::StringResponse resp;
  MW_TRY(client_->Execute(req, resp));
  return resp.data;
}

}  // namespace mw::ws::context::store
