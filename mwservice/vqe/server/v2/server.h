#pragma once
// Version 2 of the order server of the mobile cloud-signing service: an order and its query.
// The replies are decoded as they come; judging their status is the caller's business.

#include <cstdint>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::vqe::server::v2 {

struct CreateOrderRequest {
  std::string AppId{};
  int32_t OpType = 0;
  int32_t TransType = 0;
  int32_t QrCodeType = 0;
  std::string OriginalB64{};
  std::string Pdf{};
  std::string SealPosition{};
  std::string SealPage{};
  std::string Original{};
  std::string UserId{};
  std::string CertId{};
  std::string ServicePassCode{};
  std::string ClientUuid{};
};

struct CreateOrderData {
  std::string serviceNo;  // the number that is polled
  std::string qrCodeUrl;
  std::string qrCodeB64;
  std::string serviceLimit;  // the order's lifetime in seconds, decimal
  int32_t modeType = 0;      // 1: no QR dialog
  int32_t transType = 0;
  std::string content;  // the QR code's content
  MW_JSON(CreateOrderData, MW_F(serviceNo), MW_F(qrCodeUrl), MW_F(qrCodeB64), MW_F(serviceLimit),
          MW_F(modeType), MW_F(transType), MW_F(content))
};

struct CreateOrderResponse {
  int32_t status = 0;
  std::string msg;
  std::optional<CreateOrderData> data;
  MW_JSON(CreateOrderResponse, MW_F(status), MW_F(msg), MW_F(data))
};

struct QueryOrderData {
  std::string signature;
  std::string idCard;
  std::string name;
  int32_t opType = 0;
  std::string errorCode;
  std::string cert;
  int32_t iscompany = 0;
  std::string clientUuid;
  std::string userMobile;
  std::string appId;
  std::string sealResult;
  std::string signedPdfPath;
  std::string jiamicert;
  std::string appName;
  std::string updateTime;
  std::string certId;
  std::string sealB64;
  std::string userId;
  std::string sealhash;
  std::string errorMsg;
  std::string signatureCertB64;
  int32_t modeType = 0;
  int32_t transType = 0;
  std::string originalB64;
  std::string account;
  std::string servicePassCode;
  int32_t status = 0;
  std::string signOriginalB64;
  std::string original;
  std::string sealPicB64;
  std::string signCertB64;
  std::string timeStampCert;
  std::string timeStamp;
  std::string signResult;
  std::string timeStampHash;
  std::string timeStampTime;
  MW_JSON(QueryOrderData, MW_F(signature), MW_F(idCard), MW_F(name), MW_F(opType), MW_F(errorCode),
          MW_F(cert), MW_F(iscompany), MW_F(clientUuid), MW_F(userMobile), MW_F(appId),
          MW_F(sealResult), MW_F(signedPdfPath), MW_F(jiamicert), MW_F(appName), MW_F(updateTime),
          MW_F(certId), MW_F(sealB64), MW_F(userId), MW_F(sealhash), MW_F(errorMsg),
          MW_F(signatureCertB64), MW_F(modeType), MW_F(transType), MW_F(originalB64), MW_F(account),
          MW_F(servicePassCode), MW_F(status), MW_F(signOriginalB64), MW_F(original),
          MW_F(sealPicB64), MW_F(signCertB64), MW_F(timeStampCert), MW_F(timeStamp),
          MW_F(signResult), MW_F(timeStampHash), MW_F(timeStampTime))
};

struct QueryOrderResponse {
  int32_t status = 0;
  std::string msg;
  std::optional<QueryOrderData> data;
  MW_JSON(QueryOrderResponse, MW_F(status), MW_F(msg), MW_F(data))
};

class VQWServer {
 public:
  std::string Name;  // the application's display name, for error texts
  std::string Url;   // base url or "sp:" and a pool name

  Result<CreateOrderResponse> CreateOrder(const CreateOrderRequest& request) const;
  Result<QueryOrderResponse> QueryOrder(const std::string& serviceNo) const;
};

}  // namespace mw::vqe::server::v2
