#include "mwservice/ws/handler/pmr3api/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "mwservice/common/form.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/os.h"
#include "mwservice/common/upload.h"
#include "mwservice/ws/handler/kit/input_files.h"
#include "mwservice/ws/handler/pmr3api/methods.h"

namespace mw::ws::handler::pmr3api {
namespace {

constexpr int64_t kMaxTerminalLength = std::numeric_limits<int32_t>::max();

}  // namespace

Status FileSink::Expect(int64_t size) {
  if (cap_ > 0 && size > cap_) {
    refused_ = true;
    return Fail(kErrVideoTooLarge);
  }
  return {};
}

void FileSink::Remove() {
  struct stat opened {
  }, named{};
  if (::fstat(file_.fd(), &opened) == 0 && ::lstat(file_.path().c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlink(file_.path().c_str());
  }
  file_ = kit::OutputFile({}, -1, false);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileSource::Read(std::span<uint8_t> buf) {
  size_t got = 0;
  // A short read only at the end: the channel takes the size the JSON declared.
  while (got < buf.size()) {
    ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<FileIn> getFile(const std::string& path) {
  MW_TRY_ASSIGN(int fd, kit::OpenInputFile(path));
  auto src = std::make_shared<FileSource>(fd);
  MW_TRY_ASSIGN(auto&& id, kit::FileIdOf(fd, path));
  MW_TRY_ASSIGN(int64_t size, common::GetFileSize(fd));
  if (size > kMaxTerminalLength) return Fail(pmr3::connect::channal::kErrFileTooLarge);
  FileIn in;
  in.stream = std::move(src);
  in.length = size;
  in.id = id;
  return in;
}

std::string LastElement(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<PdfFileIn> getPdfFileFileOrServer(const std::string& path, const std::string& url,
                                         const std::string& name, uint64_t maxBody) {
  PdfFileIn in;
  if (!path.empty()) {
    MW_TRY_ASSIGN(auto&& f, getFile(path));
    static_cast<FileIn&>(in) = std::move(f);
    in.name = name.empty() ? LastElement(path) : name;
    return in;
  }
  if (url.empty()) return Fail(kErrNoPdfInput);
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  common::HttpRequest get;
  get.url = url;
  const auto terminalCap = static_cast<uint64_t>(kMaxTerminalLength);
  get.maxBody = maxBody == 0 || maxBody > terminalCap ? terminalCap : maxBody;
  common::ResponseHandler handler;
  std::string body;
  // Only the document goes to the terminal, never a server's error page.
  handler.onHeaders = [](const common::HttpResponse& r) -> Status {
    if (r.status < 200 || r.status > 299) return Fail(kErrDownload + std::to_string(r.status));
    return {};
  };
  handler.onData = [&body](std::string_view piece) -> Status {
    body.append(piece);
    return {};
  };
  MW_TRY(client.Do(get, handler));
  in.length = static_cast<int64_t>(body.size());
  in.stream = std::make_shared<pmr3::connect::channal::BufferSource>(std::move(body));
  in.name = name;
  return in;
}

bool PartNameUsable(std::string_view name) {
  return name.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

Result<std::string> uploadFile(std::string_view bytes, const std::string& fileName,
                               const std::string& url, const std::string& partName) {
  if (!PartNameUsable(fileName) || !PartNameUsable(partName)) return Fail(kit::ParamError());
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  common::MultipartUpload up;
  up.url = url;
  up.partName = partName;
  up.fileName = fileName;
  up.writeFile = common::FileFromReader(common::ReadString(bytes));
  // The mw upload's pipe: with a ring of a few KiB the writer and the sender wait on each
  // other at every turn, and a large document takes several times curl's time.
  up.pipeSize = kUploadPipeSize;
  up.maxAnswer = common::CurrentHttpLimits().uploadAnswer;
  return common::UploadMultipart(client, up);
}

Status writePdfToFileOrServer(std::string_view pdf, const std::string& name,
                              const std::string& path, const std::string& url) {
  if (!url.empty()) {
    MW_TRY(uploadFile(pdf, name, url, "file"));
    return {};
  }
  if (path.empty()) return Fail(kErrNoTarget);
  MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(path));
  MW_TRY(out.Write(pdf.data(), pdf.size()));
  return out.Finish();
}

}  // namespace mw::ws::handler::pmr3api
