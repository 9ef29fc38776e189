#pragma once
// Files moved between the computer and a web server for the page: the body of a GET stored
// in a local file, and a local file (with form fields) posted as multipart/form-data. Both
// may report their progress to the page, which may cancel them.
#include <map>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/progress.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct downloadFileRequest {
  std::string file;  // empty: a new temporary file
  std::string fileExt;
  std::string url;
  bool enableProgress = false;
  std::map<std::string, std::string> headers;
  std::optional<common::HttpConfig> http;
  MW_JSON(downloadFileRequest, MW_F(file), MW_F(fileExt), MW_F(url), MW_F(enableProgress),
          MW_F(headers), MW_F(http))
  MW_REQUIRED(downloadFileRequest, MW_R(url))
};

struct downloadFileResponse : Response {
  std::string file;
  MW_JSON_EXTENDS(downloadFileResponse, Response, MW_F(file))
};

struct uploadFileRequest {
  std::string file;
  std::string url;
  std::string partName;  // "file" when empty
  std::string fileName;  // the file's own name when empty
  bool enableProgress = false;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> form;
  std::optional<common::HttpConfig> http;
  MW_JSON(uploadFileRequest, MW_F(file), MW_F(url), MW_F(partName), MW_F(fileName),
          MW_F(enableProgress), MW_F(headers), MW_F(form), MW_F(http))
  MW_REQUIRED(uploadFileRequest, MW_R(url), MW_R(file))
};

struct uploadFileResponse : Response {
  std::string data;  // the server's answer
  MW_JSON_EXTENDS(uploadFileResponse, Response, MW_F(data))
};

// "content-TYPE" -> "Content-Type": the first letter and each one after "-" upper case.
std::string CanonicalHeaderName(const std::string& name);

std::string DownloadFile(RequestContext& ctx);
std::string UploadFile(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
