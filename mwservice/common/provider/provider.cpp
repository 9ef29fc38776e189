#include "mwservice/common/provider/provider.h"

namespace mw::provider {

Status NoneCertVerifier::Verify(std::string_view, Time) { return {}; }

}  // namespace mw::provider
