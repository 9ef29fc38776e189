#include "mwservice/ws/handler/kit/device_binding.h"

#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::ws::handler::kit {

Error StaleHandleError() { return middleware::skf::SkfError(SAR_INVALIDHANDLEERR); }

}  // namespace mw::ws::handler::kit
