#pragma once
// Version 1 of the order server of the mobile cloud-signing service: a QR order and its poll.
// The replies are decoded as they come; judging their status is the caller's business.

#include <cstdint>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::vqe::server::v1 {

struct CreateQrOrderRequest {
  std::string AppId{};
  int32_t OpType = 0;  // 0 login, 1 sign
  int32_t TransType = 0;
  int32_t QrCodeType = 0;
  std::string OriginalB64{};
  std::string UserId{};
  std::string CertId{};
};

struct ReturnJsonData {
  std::string serviceid;
  std::string qrcodeUrl;
  std::string qrcodeBase64Code;
  std::string qrCodeDiff;  // the QR code's lifetime in seconds, decimal
  MW_JSON(ReturnJsonData, MW_F(serviceid), MW_F(qrcodeUrl), MW_F(qrcodeBase64Code),
          MW_F(qrCodeDiff))
};

struct CreateQrOrderResponse {
  int32_t status = 0;
  std::string msg;
  std::string data;  // the service number, also the QR code's content
  std::optional<ReturnJsonData> returnJson;
  MW_JSON(CreateQrOrderResponse, MW_F(status), MW_F(msg), MW_F(data), MW_F(returnJson))
};

struct LunXunGetResultData {
  std::string signature;
  std::string userId;
  int32_t iscompany = 0;
  std::string certId;
  std::string cert;
  std::string jiamicert;
  std::string appId;
  std::string appName;
  json::Value opType;
  json::Value transType;
  std::string originalB64;
  int32_t status = 0;
  MW_JSON(LunXunGetResultData, MW_F(signature), MW_F(userId), MW_F(iscompany), MW_F(certId),
          MW_F(cert), MW_F(jiamicert), MW_F(appId), MW_F(appName), MW_F(opType), MW_F(transType),
          MW_F(originalB64), MW_F(status))
};

struct LunXunGetResultResponse {
  int32_t status = 0;  // -2: the order lapsed
  std::string msg;
  std::optional<LunXunGetResultData> data;
  MW_JSON(LunXunGetResultResponse, MW_F(status), MW_F(msg), MW_F(data))
};

class VQWServer {
 public:
  std::string Name;  // the application's display name, for error texts
  std::string Url;   // base url or "sp:" and a pool name

  Result<CreateQrOrderResponse> CreateQrOrder(const CreateQrOrderRequest& request) const;
  Result<LunXunGetResultResponse> LunXunGetResult(const std::string& serviceNo) const;
};

}  // namespace mw::vqe::server::v1
