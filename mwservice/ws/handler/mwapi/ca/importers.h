#pragma once
// Encryption key pairs in the layouts of two CAs, chosen by the request's caVid: "cfca.rsa"
// installs the encryption certificate with its key pair through the key's vendor call;
// "sheca.wdc.rsa" keeps the signing key in "RSA1" and brings the encryption key pair into
// "RSA2" under a symmetric key wrapped again for a key made there.
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/ws/handler/mwapi/ca/requests.h"
#include "mwservice/ws/handler/mwapi/ca/steps.h"

namespace mw::ws::handler::mwapi::ca {

class EncKeyPairImport {
 public:
  virtual ~EncKeyPairImport() = default;
  virtual Status ImportCertAndKeyPair(const ImportCertAndKeyPairRequest& req,
                                      const DeviceFinder& findDevice) const = 0;
  virtual Status ImportKeyPair(const ImportKeyPairRequest& req,
                               const DeviceFinder& findDevice) const = 0;
};

// The importer of a caVid, compared exactly; none for any other value.
const EncKeyPairImport* FindEncKeyPairImport(std::string_view caVid);

}  // namespace mw::ws::handler::mwapi::ca
