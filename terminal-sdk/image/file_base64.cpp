#include "terminal-sdk/image/file_base64.h"

#include <filesystem>
#include <fstream>
#include <new>

#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/orders/base64.h"

namespace sdk {

std::string FileToBase64(SdkLog& log, const std::string& path) {
  // Only a regular file that is no link opens: a folder would open here, and a link could
  // reach out of the work folder.
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::symlink_status(FsPath(path), ec).type() ==
      std::filesystem::file_type::regular)
    in.open(FsPath(path), std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    log.Line("转base64文件打开失败 --  ", path);
    return {};
  }
  const std::streamoff size = in.tellg();
  if (size < 2) {
    log.Line("获取文件失败 --  ", path);
    return {};
  }
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  in.seekg(0);
  if (bytes.empty() || !in.read(bytes.data(), size)) {
    log.Line("文件转换Base64失败 -- ", path);
    return {};
  }
  log.Line("文件转换Base64成功 -- ", path);
  return Base64Encode(bytes);
}

}  // namespace sdk
