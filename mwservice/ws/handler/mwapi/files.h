#pragma once
// Local files a page names: their size and time, the temporary and local data folders, and
// whole files read and written in a data format.
#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/input_files.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct getFileInfoRequest {
  std::string fileName;
  MW_JSON(getFileInfoRequest, MW_F(fileName))
  MW_REQUIRED(getFileInfoRequest, MW_R(fileName))
};

struct fileInfo {
  int64_t size = 0;
  std::string modTime;  // local time, "2024-03-01 14:05:09"
  MW_JSON(fileInfo, MW_F(size), MW_F(modTime))
};

struct getFileInfoResponse : Response {
  struct fileInfo fileInfo;
  MW_JSON_EXTENDS(getFileInfoResponse, Response, MW_F(fileInfo))
};

struct getFilePathRequest {
  std::string name;  // "TEMP" or "WINDOWS_LOCAL_DATA"
  std::string newFilePattern;
  MW_JSON(getFilePathRequest, MW_F(name), MW_F(newFilePattern))
  MW_REQUIRED(getFilePathRequest, MW_R(name))
};

struct getFilePathResponse : Response {
  std::string path;
  MW_JSON_EXTENDS(getFilePathResponse, Response, MW_F(path))
};

struct readFileRequest {
  std::string file;
  std::string dataFormat;
  std::string charset;
  MW_JSON(readFileRequest, MW_F(file), MW_F(dataFormat), MW_F(charset))
  MW_REQUIRED(readFileRequest, MW_R(file))
};

struct readFileResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(readFileResponse, Response, MW_F(data))
};

struct writeFileRequest {
  std::string file;  // empty: a new temporary file
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string newFilePattern;
  MW_JSON(writeFileRequest, MW_F(file), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(newFilePattern))
  MW_REQUIRED(writeFileRequest, MW_R(data))
};

struct writeFileResponse : Response {
  std::string file;
  MW_JSON_EXTENDS(writeFileResponse, Response, MW_F(file))
};

struct removeFileRequest {
  std::string fileName;
  MW_JSON(removeFileRequest, MW_F(fileName))
  MW_REQUIRED(removeFileRequest, MW_R(fileName))
};

struct showFileDialogRequest {
  std::string type;  // "OpenFile", "OpenFiles" or "SaveFile"
  std::string title;
  std::string dir;
  std::string filter;
  std::string selectName;
  MW_JSON(showFileDialogRequest, MW_F(type), MW_F(title), MW_F(dir), MW_F(filter), MW_F(selectName))
  MW_REQUIRED(showFileDialogRequest, MW_R(type))
};

struct showFileDialogResponse : Response {
  std::vector<std::string> fileNames;
  MW_JSON_EXTENDS(showFileDialogResponse, Response, MW_F(fileNames))
};

// The whole of a file a page names as input (OpenInputFile of kit/input_files.h), and which
// file it was when `id` is given. Its size is taken from the whole-file reads' budget into
// `held`, which the caller keeps as long as it keeps the bytes.
Result<std::string> ReadInputFile(RequestContext& ctx, const std::string& path, kit::FileId* id,
                                  ReadBudget::Share& held);

std::string GetFileInfo(RequestContext& ctx);
std::string GetFilePath(RequestContext& ctx);
std::string ReadFile(RequestContext& ctx);
std::string WriteFile(RequestContext& ctx);
std::string RemoveFile(RequestContext& ctx);
// The open and save dialogs; the request's connection waits while the dialog is open.
std::string ShowFileDialog(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
