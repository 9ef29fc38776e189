#pragma once
// The client of the management server: form posts to its three pages under the configured
// address (a URL, or "sp:" and a server pool), JSON replies.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::monitor::server {

struct HasActionRequest {
  std::string certId;
  std::string startDate;  // local time, "yyyy-MM-dd HH:mm:ss"
  std::string endDate;
  std::string projectCode;
};

struct HasActionItem {
  std::string certId;
  int32_t type = 0;
  int32_t certSource = 0;
  std::string onlineMakeCertUrl;
  MW_JSON(HasActionItem, MW_F(certId), MW_F(type), MW_F(certSource), MW_F(onlineMakeCertUrl))
};

struct HasActionData {
  std::string random;
  std::vector<HasActionItem> actions;
  MW_JSON(HasActionData, MW_F(random), MW_F(actions))
};

struct HasActionResponse {
  int32_t ret = 0;
  std::string message;
  std::optional<HasActionData> data;
  MW_JSON(HasActionResponse, MW_F(ret), MW_F(message), MW_F(data))
};

struct GetActionRequest {
  std::string certId;
  std::string certB64;
  std::string signature;
  std::string projectCode;
};

struct ActionItem {
  std::string id;
  int32_t type = 0;
  std::string certId;
  std::string content;
  MW_JSON(ActionItem, MW_F(id), MW_F(type), MW_F(certId), MW_F(content))
};

struct GetActionResponse {
  int32_t ret = 0;
  std::string message;
  std::vector<ActionItem> data;
  MW_JSON(GetActionResponse, MW_F(ret), MW_F(message), MW_F(data))
};

struct ActionCallbackRequest {
  std::string id;
  int32_t type = 0;
  std::string message;
  int32_t ret = 0;  // 1 done, 0 failed
};

struct Response {
  int32_t ret = 0;
  std::string message;
  MW_JSON(Response, MW_F(ret), MW_F(message))
};

class MonitorServer {
 public:
  explicit MonitorServer(std::string url) : Url(std::move(url)) {}

  // The "ret" of these two replies is the caller's to judge.
  Result<HasActionResponse> HasAction(const HasActionRequest& req) const;
  Result<GetActionResponse> GetAction(const GetActionRequest& req) const;
  // A reply with "ret" other than 0 is an error with its "message".
  Status ActionCallback(const ActionCallbackRequest& req) const;

  // The base without one trailing "/", then the path.
  static std::string getUrl(const std::string& base, const std::string& path);
  // One form post; the body of whatever answer came, whatever its status.
  static Result<std::string> httpPost(const std::string& url,
                                      const std::map<std::string, std::string>& form);

  std::string Url;

 private:
  Result<std::string> post(const std::string& path,
                           const std::map<std::string, std::string>& form) const;
};

}  // namespace mw::monitor::server
