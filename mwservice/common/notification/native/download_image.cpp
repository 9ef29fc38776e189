#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mwservice/common/http_client.h"
#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/ui/qt/run_ui.h"
#include "platform/private_folder.h"

namespace mw::common::notification::native {
namespace {

constexpr size_t kMaxImageBytes = 16u << 20;

// A file extension the host can guess a picture by: it also goes into the file name, so
// nothing that could leave the folder.
bool PlainType(const std::string& type) {
  if (type.empty() || type.size() > 8) return false;
  for (char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("write image: ") + std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> downloadImage(const std::string& url, std::string type) {
  if (type.empty()) {
    // The extension of the url's last piece, when it has exactly one ".".
    const std::string last =
        url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
    const size_t dot = last.find('.');
    if (dot != std::string::npos && last.find('.', dot + 1) == std::string::npos) {
      type = last.substr(dot + 1);
    }
  }
  if (!PlainType(type)) return Fail("unsupported image type \"" + type + "\"");
  MW_TRY_ASSIGN(auto&& client, GetHttpClientWithUrl(nullptr, url));
  MW_TRY_ASSIGN(auto&& dir, ui::qt::DialogFolder());
  MW_TRY_ASSIGN(auto&& file, platform::CreatePrivateFile(dir, "image-", "." + type));
  const auto [path, fd] = file;

  size_t written = 0;
  ResponseHandler handler;
  handler.onData = [&, fd = fd](std::string_view piece) -> Status {
    written += piece.size();
    if (written > kMaxImageBytes) return Fail("image larger than 16 MiB");
    return WriteAll(fd, piece);
  };
  HttpRequest req;
  req.url = url;
  auto resp = client.Do(req, handler);
  ::close(fd);
  if (!resp) {
    ::unlink(path.c_str());
    return Fail(resp.error());
  }
  return path;
}

}  // namespace mw::common::notification::native
