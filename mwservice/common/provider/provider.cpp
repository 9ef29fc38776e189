#include "mwservice/common/provider/provider.h"

namespace mw::common::provider {

Status NoneCertVerifier::Verify(std::string_view, Time) { return {}; }

}  // namespace mw::common::provider
