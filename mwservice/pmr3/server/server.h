#pragma once
// The client of the terminal server: device registration, the terminal app's version, the
// update of a certificate and the upload of documents, under a base address that is a URL or
// "sp:" and a server pool; every answer carries its verdict in the header Result-Code. The
// update package comes from a full URL of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/json.h"

namespace mw::pmr3::server {

struct ParamItem {
  std::string Name;
  std::string Value;
};

struct GetVersionResponse {
  bool needUpdate = false;
  std::string updateUrl;
  MW_JSON(GetVersionResponse, MW_F(needUpdate), MW_F(updateUrl))
};

struct GetUpdateCertResponse {
  std::string certInfo;
  MW_JSON(GetUpdateCertResponse, MW_F(certInfo))
};

struct DeviceRegInfo {
  std::string DeviceIp;
  std::string DeviceMac;
  std::string DeviceSn;
  std::string CertUnique;
  std::string CertStartTime;
  std::string CertEndTime;
  std::string CertInfo;
  std::string DeviceName;
  std::string DeviceVersion;
};

struct AppVersionQuery {
  std::string DeviceName;
  std::string AppVersion;
};

struct NormalDocInfo {
  std::string CertUnique;
  std::string DeviceSn;
  std::string PcMac;
  std::string DocName;
  std::string FilePath;  // the document sent as the part "file"
};

class PMRServer {
 public:
  explicit PMRServer(std::string url) : Url(std::move(url)) {}

  Status RegDevice(const DeviceRegInfo& info) const;
  Result<GetVersionResponse> GetVersion(const AppVersionQuery& query) const;
  Result<GetUpdateCertResponse> GetUpdateCert(const std::string& certUnique) const;
  // The file is opened before anything is sent, and sent again whole to each server tried.
  Status UploadNormalDoc(const NormalDocInfo& doc) const;

  // GET of the full url (not under the base), the body written at fd's position. Only a 2xx
  // answer with a body of at most maxBody bytes (and of httpLimits.download when that is set)
  // is a package; on failure fd may hold part of one, and the caller removes its file.
  static Status DownloadApk(const std::string& url, int fd, uint64_t maxBody);

  // The base without one trailing "/", the path, then "?" and the escaped pairs in order
  // (nothing without pairs).
  static std::string getUrl(const std::string& base, const std::string& path,
                            const std::vector<ParamItem>& params);
  // A 2xx status with Result-Code 0, or the error the caller shows.
  static Status checkResp(const common::HttpResponse& resp);

  std::string Url;

 private:
  Result<std::string> get(const std::string& path, const std::vector<ParamItem>& params) const;
};

// A new file <prefix><n><suffix> in the user's private temporary folder, mode 0600, made with
// O_EXCL: its path and open descriptor (for the update package: "zavropmr", ".apk").
Result<std::pair<std::string, int>> CreateTempFile(std::string_view prefix,
                                                   std::string_view suffix);

// The service's stop: every exchange with a terminal server, running or to come, ends soon
// with an error (a package download included), so that no arrival's task holds the stop up.
void AbandonServerExchanges();
// For tests: exchanges go ahead again.
void ResumeServerExchangesForTesting();

}  // namespace mw::pmr3::server
