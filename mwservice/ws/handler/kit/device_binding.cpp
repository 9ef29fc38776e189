#include "mwservice/ws/handler/kit/device_binding.h"

#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::handler {

Error StaleHandleError() { return skf::SkfError(SAR_INVALIDHANDLEERR); }

}  // namespace mw::handler
