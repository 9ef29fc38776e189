#include "mwservice/ws/handler/mwapi/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/common/os.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/special_folders.h"

namespace mw::ws::handler::mwapi {
namespace {

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

std::string LocalTimeText(time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The rest of an open input file; more than `limit` bytes is the file-too-large error.
Result<std::string> ReadAll(int fd, const std::string& path, uint64_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText("read " + path, errno));
    if (n == 0) return out;
    if (static_cast<uint64_t>(n) > limit - out.size()) {
      return Fail("文件太大");  // a plain error, as every bound on what is read whole
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadInputFile(RequestContext& ctx, const std::string& path, kit::FileId* id,
                                  ReadBudget::Share& held) {
  MW_TRY_ASSIGN(auto&& fd, kit::OpenInputFile(path));
  FdCloser closer{fd};
  if (id) {
    MW_TRY_ASSIGN(*id, kit::FileIdOf(fd, path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoText("stat " + path, errno));
  // Its size as it stands (a little more for the files of the kernel, which tell none): one
  // that grows past it while it is read fails.
  const uint64_t size = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), 64 << 10);
  MW_TRY_ASSIGN(held, ctx.env->fileReads->Take(size));
  return ReadAll(fd, path, size);
}

namespace {

// A name in the temporary folder from the pattern's one "*", naming no existing file yet.
Result<std::string> NewTempName(const std::string& pattern) {
  size_t star = pattern.find('*');
  if (star == std::string::npos || pattern.find('*', star + 1) != std::string::npos) {
    return Fail("文件模式格式不正确");
  }
  MW_TRY(kit::CheckPageFileName(pattern));
  MW_TRY_ASSIGN(auto&& dir, platform::UserTempFolder());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/" + pattern.substr(0, star) +
                       std::to_string(platform::RandomUint31()) + pattern.substr(star + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  return Fail("no free name for " + pattern + " in " + dir);
}

const char kNotRemovable[] = "不支持删除此文件";

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// The folders inside which pages may remove files, resolved: the temporary folder, the local
// data folder and the folder holding it, unless that is the home folder or "/".
std::vector<std::string> RemovableRoots() {
  std::vector<std::string> roots;
  auto add = [&](const std::string& dir) {
    if (auto real = RealPath(dir); real && *real != "/") roots.push_back(*real);
  };
  if (auto tmp = platform::UserTempFolder()) add(*tmp);
  if (auto data = platform::LocalDataFolder()) {
    add(*data);
    auto parent = RealPath(platform::DirName(*data));
    const char* home = std::getenv("HOME");
    auto realHome = home && home[0] == '/' ? RealPath(home) : std::nullopt;
    if (parent && *parent != "/" && parent != realHome) roots.push_back(*parent);
  }
  return roots;
}

bool StrictlyInside(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

Status RemoveInside(const std::string& name) {
  if (name.empty() || name.front() != '/' || name.find('\\') != std::string::npos) {
    return Fail(kNotRemovable);
  }
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string last = platform::BaseName(trimmed);
  if (last.empty() || last == "." || last == ".." || last == "/") return Fail(kNotRemovable);
  const auto roots = RemovableRoots();
  auto parent = RealPath(platform::DirName(trimmed));
  if (!parent) {
    // No parent folder, so no file: fine where such a file would be allowed.
    if (errno == ENOENT && StrictlyInside(platform::CleanPath(trimmed), roots)) return {};
    return Fail(kNotRemovable);
  }
  const std::string resolved = (*parent == "/" ? "" : *parent) + "/" + last;
  if (!StrictlyInside(resolved, roots)) return Fail(kNotRemovable);

  int dfd = ::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(ErrnoText("open " + *parent, errno));
  struct stat st {};
  Status result;
  if (::fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) result = Fail(ErrnoText("stat " + resolved, errno));
  } else if (::unlinkat(dfd, last.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    result = Fail(ErrnoText("remove " + resolved, errno));
  }
  ::close(dfd);
  return result;
}

}  // namespace

std::string GetFileInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getFileInfoResponse> {
    getFileInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY(kit::CheckPagePath(req.fileName));
    struct stat st {};
    if (::stat(req.fileName.c_str(), &st) != 0) {
      return Fail(ErrnoText("stat " + req.fileName, errno));
    }
    getFileInfoResponse r;
    r.fileInfo.size = static_cast<int64_t>(st.st_size);
    r.fileInfo.modTime = LocalTimeText(st.st_mtim.tv_sec);
    return r;
  });
}

std::string GetFilePath(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getFilePathResponse> {
    getFilePathRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    getFilePathResponse r;
    if (req.name == "TEMP" && req.newFilePattern.empty()) {
      MW_TRY_ASSIGN(auto&& path, platform::UserTempFolder());
      r.path = std::move(path);
    } else if (req.name == "TEMP") {
      MW_TRY_ASSIGN(auto&& path, NewTempName(req.newFilePattern));
      r.path = std::move(path);
    } else if (req.name == "WINDOWS_LOCAL_DATA") {
      MW_TRY_ASSIGN(auto&& path, common::GetOsFolder(req.name));
      r.path = std::move(path);
    } else {
      return Fail("不支持的文件路径名称");
    }
    return r;
  });
}

namespace {

// The reply of a Base64 read, made in one buffer with room for the frame's prefix: the file is
// encoded into it piece by piece, so that neither the file nor its text is held beside the
// frame. More than limit bytes is the file-too-large error.
Result<std::string> Base64FileReply(int fd, const std::string& path, uint64_t size,
                                    uint64_t limit) {
  MW_TRY_ASSIGN(auto&& shape, json::Marshal(readFileResponse{}));
  const size_t data = shape.rfind("\"\"") + 1;  // inside the empty data's quotes
  std::string reply;
  reply.reserve(kReplyPrefixRoom + shape.size() + (size + 2) / 3 * 4);
  reply.append(shape, 0, data);
  std::string piece(3 << 20, '\0');  // a multiple of 3: the pieces' texts make the whole's
  size_t have = 0;
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, piece.data() + have, piece.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText("read " + path, errno));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) return Fail("文件太大");
    have += static_cast<size_t>(n);
    if (have == piece.size()) {
      common::AppendBase64(reply, piece);
      have = 0;
    }
  }
  common::AppendBase64(reply, std::string_view(piece).substr(0, have));
  reply.append(shape, data);
  return Result<std::string>(std::move(reply));
}

}  // namespace

std::string ReadFile(RequestContext& ctx) {
  std::optional<ReadBudget::Share> held;
  auto r = [&]() -> Result<std::string> {
    readFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& fd, kit::OpenInputFile(req.file));
    FdCloser closer{fd};
    // The reply carries the file whole: one that no frame may carry is not read at all.
    const uint64_t limit = ctx.env->maxMessageSize;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(ErrnoText("stat " + req.file, errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > limit) {
      return Fail("文件太大");  // a plain error, as every bound on what is read whole
    }
    const bool base64 = common::AsciiLower(req.dataFormat) == "base64";
    // What the call holds: the reply, and beside it the file for the other formats.
    const uint64_t holds = base64 ? (size + 2) / 3 * 4 : 2 * size + size / 2;
    MW_TRY_ASSIGN(held, ctx.env->fileReads->Take(holds));
    if (base64) return Base64FileReply(fd, req.file, size, limit);
    MW_TRY_ASSIGN(auto&& bytes, ReadAll(fd, req.file, limit));
    MW_TRY_ASSIGN(auto&& data, common::ToData(bytes, req.dataFormat, req.charset));
    readFileResponse reply;
    reply.data = std::move(data);
    return kit::Reply(ctx, reply);
  }();
  if (!r) return kit::ErrorReply(ctx, r.error());
  // The budget holds the reply until it is written.
  if (held) ctx.replyHold = std::make_shared<ReadBudget::Share>(std::move(*held));
  return std::move(*r);
}

std::string WriteFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<writeFileResponse> {
    writeFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& bytes, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& out, kit::openOutputFileWithPattern(req.file, req.newFilePattern));
    MW_TRY(out.Write(bytes.data(), bytes.size()));
    MW_TRY(out.Finish());
    writeFileResponse r;
    r.file = out.path();
    return r;
  });
}

std::string RemoveFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    removeFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY(kit::CheckPagePath(req.fileName));
    MW_TRY(RemoveInside(req.fileName));
    return Response{};
  });
}

std::string ShowFileDialog(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<showFileDialogResponse> {
    showFileDialogRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    auto dialog = common::ui::CurrentDialog();
    if (!dialog) return Fail("no dialog is available");
    showFileDialogResponse r;
    if (req.type == "OpenFile" || req.type == "SaveFile") {
      MW_TRY_ASSIGN(auto&& name,
                    req.type == "OpenFile"
                        ? dialog->GetOpenFileName(req.title, req.dir, req.filter)
                        : dialog->GetSaveFileName(req.title, req.dir, req.filter, req.selectName));
      r.fileNames.push_back(std::move(name));
    } else if (req.type == "OpenFiles") {
      // Closed without a choice: an empty list, not a cancel.
      MW_TRY_ASSIGN(auto&& names, dialog->GetOpenFileNames(req.title, req.dir, req.filter));
      r.fileNames = std::move(names);
    } else {
      return Fail("不支持的文件对话框类型");
    }
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
