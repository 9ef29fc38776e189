#pragma once
// The replies of the cloud crypto service: JSON objects whose success rule and message the
// client reads. A missing key leaves its member zero or empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/cloud/api/request/request.h"
#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::cloud::api::response {

class Response {
 public:
  virtual ~Response() = default;
  virtual std::string GetMessage() const = 0;
  virtual bool IsSuccess() const = 0;
  // Fills the record from the reply body; the JSON decoder's error otherwise.
  virtual Status Decode(std::string_view body) = 0;
};

// Success: code 0 and status 0.
struct BasicResponse : Response {
  int64_t code = 0;
  std::string message;
  int64_t status = 0;
  MW_JSON(BasicResponse, MW_F(code), MW_F(message), MW_F(status))
  std::string GetMessage() const override { return message; }
  bool IsSuccess() const override { return code == 0 && status == 0; }
  Status Decode(std::string_view body) override { return json::Unmarshal(body, *this); }
};

// A reply with its own data beside the three keys of the basic one.
template <class D>
struct DataResponse : BasicResponse {
  D data{};
  MW_JSON_EXTENDS(DataResponse, BasicResponse, MW_F(data))
  Status Decode(std::string_view body) override { return json::Unmarshal(body, *this); }
};

struct SealInfo {
  std::string sealSn, sealName, cert, certSubjectId, certSn, sealB64;
  int64_t certType = 0;
  MW_JSON(SealInfo, MW_F(sealSn), MW_F(sealName), MW_F(cert), MW_F(certSubjectId), MW_F(certSn),
          MW_F(sealB64), MW_F(certType))
};

struct SealListItem {
  std::string sealSn, sealName;
  MW_JSON(SealListItem, MW_F(sealSn), MW_F(sealName))
};

struct VerifyResult {
  int64_t code = 0;
  std::string message;
  MW_JSON(VerifyResult, MW_F(code), MW_F(message))
};

// Goes to the page that reads the evidence as it stands.
struct EvidenceAndVerifyDto {
  VerifyResult verify;
  request::Evidence data;
  std::string evidId;
  std::string type;
  MW_JSON(EvidenceAndVerifyDto, MW_F(verify), MW_F(data), MW_F(evidId), MW_F(type))
};

using StringResponse = DataResponse<std::string>;
using GetSealResponse = DataResponse<SealInfo>;
using SealListResponse = DataResponse<std::vector<SealListItem>>;
using EvidenceReadResponse = DataResponse<std::optional<EvidenceAndVerifyDto>>;

// Success: a non-empty access_token.
struct AccessTokenResponse : Response {
  std::string access_token;
  std::string token_type;
  int64_t expires_in = 0;
  std::string scope;
  MW_JSON(AccessTokenResponse, MW_F(access_token), MW_F(token_type), MW_F(expires_in), MW_F(scope))
  std::string GetMessage() const override { return {}; }
  bool IsSuccess() const override { return !access_token.empty(); }
  Status Decode(std::string_view body) override { return json::Unmarshal(body, *this); }
};

}  // namespace mw::cloud::api::response
