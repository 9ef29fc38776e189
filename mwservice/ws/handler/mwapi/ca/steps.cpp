#include "mwservice/ws/handler/mwapi/ca/steps.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"

namespace mw::ws::handler::mwapi::ca {

Status LoginApp(const middleware::AppPtr& app, const common::Secret& password) {
  if (!password.empty()) return middleware::Login(*app, password.view());
  if (app->CheckLogined()) return {};
  return middleware::RunDeviceAppLogin(app);
}

Status importCertToContainer(middleware::Container& c, bool sign, std::string_view certB64) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(certB64));
  return middleware::ImportCert(
      c, sign, middleware::ByteView(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
}

}  // namespace mw::ws::handler::mwapi::ca
