#include "mwservice/ws/handler/mwapi/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/form.h"
#include "mwservice/common/http_header.h"
#include "mwservice/common/upload.h"
#include "mwservice/common/utf8.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "platform/folders.h"

namespace mw::ws::handler::mwapi {

namespace {

constexpr size_t kPiece = 40960;  // pieces of the file or the body, as read and reported
// The upload body between the file and the sender: as much as the HTTP client sends at once,
// so that the writer and the sender seldom wait for each other. A pipe smaller than a piece
// made them take turns, each waking the other, at half of curl's own speed.
constexpr size_t kPipeSize = 256 << 10;

// Host and Content-Length are the client's own, as in a browser: a page's value would send
// the request to another site on the same server, or frame its body otherwise than sent.
std::vector<common::Header> PageHeaders(const std::map<std::string, std::string>& headers) {
  std::vector<common::Header> out;
  for (const auto& [k, v] : headers) {
    if (common::EqualFold(k, "Host") || common::EqualFold(k, "Content-Length")) continue;
    out.emplace_back(CanonicalHeaderName(k), v);
  }
  return out;
}

// A transfer ends once its page has gone: nobody is left to take its result.
std::function<bool()> PageGone(const RequestContext& ctx) {
  return [conn = ctx.connection] { return conn && conn->IsClosed(); };
}

Result<common::HttpClient> ClientFor(const std::optional<common::HttpConfig>& http,
                                     const std::string& url) {
  return common::GetHttpClientWithUrl(http ? &*http : nullptr, url);
}

// ---- Download ----

Result<downloadFileResponse> Download(const RequestContext& ctx, const downloadFileRequest& req) {
  MW_TRY_ASSIGN(auto&& client, ClientFor(req.http, req.url));
  common::HttpRequest get;
  get.url = req.url;
  get.headers = PageHeaders(req.headers);
  get.stop = PageGone(ctx);
  get.maxBody = common::CurrentHttpLimits().download;

  std::optional<kit::OutputFile> out;
  std::unique_ptr<kit::WebsocketProgress> progress;
  int64_t count = 0;
  common::ResponseHandler handler;
  handler.onHeaders = [&](const common::HttpResponse& r) -> Status {
    // Nothing is created for an answer that is not the file.
    if (r.status != 200) return Fail("HTTP返回错误状态码:" + std::to_string(r.status));
    MW_TRY_ASSIGN(auto&& o, kit::openOutputFileWithExt(req.file, req.fileExt));
    out.emplace(std::move(o));
    if (req.enableProgress) {
      MW_TRY_ASSIGN(auto&& p, kit::StartProgress(ctx, r.contentLength));
      progress = std::move(p);
    }
    return {};
  };
  handler.onData = [&](std::string_view data) -> Status {
    while (!data.empty()) {
      std::string_view piece = data.substr(0, kPiece);
      data.remove_prefix(piece.size());
      MW_TRY(out->Write(piece.data(), piece.size()));
      count += static_cast<int64_t>(piece.size());
      if (progress) {
        MW_TRY(progress->OnProgress(count));
      }
    }
    return {};
  };
  auto r = client.Do(get, handler);
  // A failed call leaves a file the page named as far as it was written; a temporary one
  // goes with `out`.
  MW_TRY(r);
  if (progress) {
    MW_TRY(progress->OnEnd());
  }
  downloadFileResponse reply;
  reply.file = out->path();
  MW_TRY(out->Finish());
  return reply;
}

// ---- Upload ----

// The progress reporter of the writer, which the sender's failure must reach: the writer may
// be waiting for the page's progress answer rather than for the pipe.
struct UploadReporter {
  std::mutex mu;
  std::optional<Error> senderFailure;  // posted to a reporter made after the sender failed
  kit::WebsocketProgress* reporter = nullptr;

  void Set(kit::WebsocketProgress* p) {
    std::lock_guard lk(mu);
    reporter = p;
    if (p && senderFailure) p->OnError(*senderFailure);
  }
  // Ends a progress wait of the writer with the sender's failure.
  void PostSenderFailure(const Error& e) {
    std::lock_guard lk(mu);
    senderFailure = e;
    if (reporter) reporter->OnError(e);
  }
};

// The file into the pipe in pieces of kPiece bytes, each reported once it is in; a piece may
// take several reads where the pipe has less room.
Status WriteFile(const RequestContext& ctx, const uploadFileRequest& req, int fd,
                 UploadReporter& rep, std::unique_ptr<kit::WebsocketProgress>& progress,
                 common::BytePipe& pipe) {
  if (req.enableProgress) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail("无法获取文件大小");
    progress = std::make_unique<kit::WebsocketProgress>(ctx, true);
    rep.Set(progress.get());
    MW_TRY(progress->OnStart(static_cast<int64_t>(st.st_size)));
  }
  int64_t count = 0;
  size_t left = kPiece;  // of the current piece
  for (;;) {
    auto n = pipe.ReadFrom(fd, left);
    if (!n) return {};
    if (*n < 0) return Fail("read " + req.file + ": " + std::strerror(errno));
    count += *n;
    left -= static_cast<size_t>(*n);
    if (left == 0 || (*n == 0 && left < kPiece)) {
      left = kPiece;
      if (progress) {
        MW_TRY(progress->OnProgress(count));
      }
    }
    if (*n == 0) return {};
  }
}

Result<uploadFileResponse> UploadWith(const RequestContext& ctx, const uploadFileRequest& req) {
  common::MultipartUpload up;
  up.url = req.url;
  up.partName = req.partName.empty() ? "file" : req.partName;
  up.fileName = req.fileName.empty() ? platform::BaseName(req.file) : req.fileName;
  bool safe = common::SafePartName(up.partName) && common::SafePartName(up.fileName);
  for (const auto& [name, value] : req.form) safe = safe && common::SafePartName(name);
  if (!safe) return Fail("表单字段名或文件名不能含有引号、回车或换行符");
  MW_TRY_ASSIGN(auto&& boundary, common::randomBoundary());
  up.boundary = std::move(boundary);
  MW_TRY_ASSIGN(auto&& client, ClientFor(req.http, req.url));
  // Opened before the exchange starts: a file that cannot be read sends nothing.
  MW_TRY_ASSIGN(auto&& fd, kit::OpenInputFile(req.file));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closeFd{fd};

  for (const auto& [name, value] : req.form)
    up.fields.emplace_back(name, common::QueryEscape(value));
  up.headers = PageHeaders(req.headers);
  up.pipeSize = kPipeSize;
  up.stop = PageGone(ctx);
  up.maxAnswer = common::CurrentHttpLimits().uploadAnswer;
  // The reporter outlives both threads of the upload.
  UploadReporter rep;
  std::unique_ptr<kit::WebsocketProgress> progress;
  up.writeFile = [&](common::BytePipe& pipe) {
    return WriteFile(ctx, req, fd, rep, progress, pipe);
  };
  up.afterBody = [&]() -> Status {
    if (progress) return progress->OnEnd();
    return {};
  };
  up.onSendFailure = [&rep](const Error& e) { rep.PostSenderFailure(e); };
  MW_TRY_ASSIGN(auto&& answer, common::UploadMultipart(client, up));
  uploadFileResponse reply;
  reply.data = Utf8Sanitize(answer);
  return reply;
}

}  // namespace

std::string CanonicalHeaderName(const std::string& name) {
  return common::CanonicalHeaderName(name);
}

std::string DownloadFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<downloadFileResponse> {
    downloadFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    return Download(ctx, req);
  });
}

std::string UploadFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<uploadFileResponse> {
    uploadFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    return UploadWith(ctx, req);
  });
}

}  // namespace mw::ws::handler::mwapi
