// The key devices in the fuzz target: there are none. Only the PKCS#7 creator looks a key up,
// and the fuzz target reads and checks signatures without creating any.

#include "mwservice/middleware/device.h"
#include "mwservice/middleware/device_list.h"

namespace mw::middleware {

std::string Device::GetDeviceId() const { return {}; }

Result<CertPtr> SelectCertBySelector(int, CertSelector&) {
  return Fail("no key device in the fuzz target");
}

}  // namespace mw::middleware
