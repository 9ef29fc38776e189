#pragma once
// The key vendor's e-seal extension: ciphers and MACs with symmetric keys stored in the key
// under an index, with key diversification, their import, and the application's e-seal data.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct epsCipherRequest {
  std::string sn;
  int64_t keyIndex = 0;
  std::string alg;
  std::string iv;  // Base64, may be empty
  int64_t divCount = 0;
  std::string divComponent;  // Base64
  std::string inputData;     // Base64
  common::Secret password;
  MW_JSON(epsCipherRequest, MW_F(sn), MW_F(keyIndex), MW_F(alg), MW_F(iv), MW_F(divCount),
          MW_F(divComponent), MW_F(inputData), MW_F(password))
};

struct epsImportSymmKeyRequest {
  int64_t keyIndex = 0;
  common::Secret key;  // Base64 of an SM2 cipher in any form
  std::string sn;
  common::Secret password;
  MW_JSON(epsImportSymmKeyRequest, MW_F(keyIndex), MW_F(key), MW_F(sn), MW_F(password))
};

struct epsReadESealDataRequest {
  std::string sn;
  int64_t keyIndex = 0;
  std::string alg;
  common::Secret password;
  MW_JSON(epsReadESealDataRequest, MW_F(sn), MW_F(keyIndex), MW_F(alg), MW_F(password))
};

struct epsWriteESealDataRequest {
  std::string sealData;  // Base64
  std::string sn;
  common::Secret password;
  MW_JSON(epsWriteESealDataRequest, MW_F(sealData), MW_F(sn), MW_F(password))
  MW_REQUIRED(epsWriteESealDataRequest, MW_R(sealData))
};

std::string EpsEncrypt(RequestContext& ctx);
std::string EpsDecrypt(RequestContext& ctx);
std::string EpsMac(RequestContext& ctx);
std::string EpsImportSymmKey(RequestContext& ctx);
std::string EpsReadESealData(RequestContext& ctx);
std::string EpsWriteESealData(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
