#include "mwservice/pmr3/server/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "mwservice/common/form.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/pmr3/config/log.h"
#include "platform/private_folder.h"

namespace mw::pmr3::server {

namespace {

std::atomic<bool> abandoned{false};

// A request to a terminal server, which the service's stop abandons.
common::HttpRequest ServerRequest(std::string url) {
  common::HttpRequest req;
  req.url = std::move(url);
  req.abandon = &abandoned;
  return req;
}

constexpr char kServerError[] = "连接PMR服务器错误：";

// errno is read before the text is built: building it may allocate.
std::string ErrnoText(std::string_view op, std::string_view path = {}) {
  const int err = errno;
  std::string out(op);
  if (!path.empty()) out.append(" ").append(path);
  return out + ": " + std::strerror(err);
}

// Result-Code as a decimal 32-bit number, a sign allowed ("+5" and "05" are 5).
std::optional<int32_t> ParseResultCode(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The multipart body of an upload: the text parts and the file part's head, the file's
// bytes read in place, and the closing line, so that its length is known before it is sent.
struct UploadBody {
  std::string head;
  int fd = -1;
  uint64_t fileSize = 0;
  std::string tail;

  uint64_t Size() const { return head.size() + fileSize + tail.size(); }

  // A reader from the start of the body; each attempt of the pool takes a new one.
  std::function<Result<size_t>(char*, size_t)> Reader(const std::string& path) const {
    return [this, path, at = uint64_t{0}](char* buf, size_t size) mutable -> Result<size_t> {
      size_t n = 0;
      if (at < head.size()) {
        n = std::min<uint64_t>(size, head.size() - at);
        std::memcpy(buf, head.data() + at, n);
      } else if (at < head.size() + fileSize) {
        const uint64_t offset = at - head.size();
        const size_t want = std::min<uint64_t>(size, fileSize - offset);
        ssize_t got;
        do {
          got = ::pread(fd, buf, want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return Fail(ErrnoText("read", path));
        // The declared length must hold: a file that shrank cannot be sent.
        if (got == 0) return Fail("read " + path + ": 文件在上传时变短");
        n = static_cast<size_t>(got);
      } else if (at < Size()) {
        const uint64_t offset = at - head.size() - fileSize;
        n = std::min<uint64_t>(size, tail.size() - offset);
        std::memcpy(buf, tail.data() + offset, n);
      }
      at += n;
      return n;
    };
  }
};

std::string TextPart(const std::string& boundary, const std::string& name,
                     const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string PMRServer::getUrl(const std::string& base, const std::string& path,
                              const std::vector<ParamItem>& params) {
  std::string url = base;
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  for (size_t i = 0; i < params.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += common::QueryEscape(params[i].Name);
    url += '=';
    url += common::QueryEscape(params[i].Value);
  }
  return url;
}

Status PMRServer::checkResp(const common::HttpResponse& resp) {
  if (resp.status < 200 || resp.status > 299)
    return Fail(kServerError + std::string("HTTP") + std::to_string(resp.status));
  const std::string code = resp.Get("Result-Code");
  if (code.empty()) return Fail(kServerError + std::string("Result-Code为空"));
  auto value = ParseResultCode(code);
  if (!value) return Fail(kServerError + std::string("Result-Code为") + code);
  if (*value != 0)
    return Fail(kServerError + std::string("Result-Code为") + std::to_string(*value));
  return {};
}

Result<std::string> PMRServer::get(const std::string& path,
                                   const std::vector<ParamItem>& params) const {
  std::string body;
  auto st = common::sp::Run(Url, [&](const std::string& base) -> Status {
    const std::string url = getUrl(base, path, params);
    config::LogDebug("PMRServer.Get", url);
    MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
    common::HttpRequest req = ServerRequest(url);
    req.maxBody = common::CurrentHttpLimits().managementAnswer;
    auto resp = client.Do(req);
    if (!resp) {
      config::LogDebug("PMRServer.Get", "Error:", resp.error().message);
      return Fail(resp.error());
    }
    config::LogDebug("PMRServer.Get", "Response:", resp->status, resp->body);
    MW_TRY(checkResp(*resp));
    body = std::move(resp->body);
    return {};
  });
  MW_TRY(st);
  return body;
}

Status PMRServer::RegDevice(const DeviceRegInfo& info) const {
  MW_TRY(get("/deviceReg", {{"deviceName", info.DeviceName},
                            {"deviceIp", info.DeviceIp},
                            {"deviceMac", info.DeviceMac},
                            {"deviceSn", info.DeviceSn},
                            {"deviceVersion", info.DeviceVersion},
                            {"certStartTime", info.CertStartTime},
                            {"certEndTime", info.CertEndTime},
                            {"certInfo", info.CertInfo},
                            {"certUnique", info.CertUnique}}));
  return {};
}

Result<GetVersionResponse> PMRServer::GetVersion(const AppVersionQuery& query) const {
  MW_TRY_ASSIGN(auto&& body, get("/updateApp", {{"deviceName", query.DeviceName},
                                                {"appVersion", query.AppVersion}}));
  GetVersionResponse out;
  MW_TRY(json::Unmarshal(body, out));
  return out;
}

Result<GetUpdateCertResponse> PMRServer::GetUpdateCert(const std::string& certUnique) const {
  MW_TRY_ASSIGN(auto&& body, get("/interface/certPost", {{"certUnique", certUnique}}));
  GetUpdateCertResponse out;
  MW_TRY(json::Unmarshal(body, out));
  return out;
}

Status PMRServer::UploadNormalDoc(const NormalDocInfo& doc) const {
  // Non-blocking, so that a FIFO in its place cannot hang the call before it is refused.
  Fd file{::open(doc.FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return Fail(ErrnoText("open", doc.FilePath));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Fail(ErrnoText("stat", doc.FilePath));
  if (!S_ISREG(st.st_mode)) return Fail(doc.FilePath + ": 不是普通文件");
  MW_TRY_ASSIGN(auto&& boundary, common::randomBoundary());

  UploadBody body;
  body.head = TextPart(boundary, "certUnique", doc.CertUnique) +
              TextPart(boundary, "deviceSn", doc.DeviceSn) +
              TextPart(boundary, "docName", doc.DocName) + TextPart(boundary, "pcMac", doc.PcMac) +
              "--" + boundary +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n";
  body.fd = file.fd;
  body.fileSize = static_cast<uint64_t>(st.st_size);
  body.tail = "\r\n--" + boundary + "--\r\n";

  return common::sp::Run(Url, [&](const std::string& base) -> Status {
    const std::string url = getUrl(base, "/interface/uploadDoc", {});
    config::LogDebug("PMRServer.UploadNormalDoc", url, doc.DocName, body.fileSize);
    MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
    common::HttpRequest req = ServerRequest(url);
    req.method = "POST";
    // The length is known: declared in place of the client's chunks.
    req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                   {"Transfer-Encoding", ""},
                   {"Content-Length", std::to_string(body.Size())}};
    req.bodyReader = body.Reader(doc.FilePath);
    req.maxBody = common::CurrentHttpLimits().uploadAnswer;
    auto resp = client.Do(req);
    if (!resp) {
      config::LogDebug("PMRServer.UploadNormalDoc", "Error:", resp.error().message);
      return Fail(resp.error());
    }
    config::LogDebug("PMRServer.UploadNormalDoc", "Response:", resp->status, resp->body);
    return checkResp(*resp);
  });
}

Status PMRServer::DownloadApk(const std::string& url, int fd, uint64_t maxBody) {
  config::LogDebug("PMRServer.DownloadApk", url);
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  common::HttpRequest req = ServerRequest(url);
  // A package has a size of its own: the general bound of downloads is no bound for it.
  const uint64_t general = common::CurrentHttpLimits().download;
  req.maxBody = general != 0 && (maxBody == 0 || general < maxBody) ? general : maxBody;
  uint64_t written = 0;
  common::ResponseHandler handler;
  handler.onHeaders = [](const common::HttpResponse& resp) -> Status {
    if (resp.status < 200 || resp.status > 299) return Fail("HTTP " + std::to_string(resp.status));
    return {};
  };
  handler.onData = [&](std::string_view piece) -> Status {
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrnoText("write"));
      }
      piece.remove_prefix(static_cast<size_t>(n));
      written += static_cast<uint64_t>(n);
    }
    return {};
  };
  auto resp = client.Do(req, handler);
  if (!resp) {
    config::LogDebug("PMRServer.DownloadApk", "Error:", resp.error().message);
    return Fail(resp.error());
  }
  if (written == 0) return Fail("升级包为空");
  config::LogDebug("PMRServer.DownloadApk", "bytes:", written);
  return {};
}

Result<std::pair<std::string, int>> CreateTempFile(std::string_view prefix,
                                                   std::string_view suffix) {
  auto dir = platform::UserTempFolder();
  if (!dir) return Fail(dir.error());
  auto file = platform::CreatePrivateFile(*dir, prefix, suffix);
  if (!file) return Fail(file.error());
  return std::move(*file);
}

void AbandonServerExchanges() { abandoned = true; }
void ResumeServerExchangesForTesting() { abandoned = false; }

}  // namespace mw::pmr3::server
