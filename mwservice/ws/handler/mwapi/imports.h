#pragma once
// Certificates and encryption key pairs written into a key's containers, and containers
// removed.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct importCertRequest {
  std::string deviceId;
  std::string cert;
  bool isSign = false;
  std::string app;
  std::string container;
  common::Secret password;
  std::string caVid;
  MW_JSON(importCertRequest, MW_F(deviceId), MW_F(cert), MW_F(isSign), MW_F(app), MW_F(container),
          MW_F(password), MW_F(caVid))
  MW_REQUIRED(importCertRequest, MW_R(cert))
};

struct removeContainerRequest {
  std::string deviceId;
  std::string app;
  std::vector<std::string> containers;
  common::Secret password;
  MW_JSON(removeContainerRequest, MW_F(deviceId), MW_F(app), MW_F(containers), MW_F(password))
};

std::string ImportCert(RequestContext& ctx);
std::string ImportKeyPair(RequestContext& ctx);
std::string ImportCertAndKeyPair(RequestContext& ctx);
std::string RemoveContainer(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
