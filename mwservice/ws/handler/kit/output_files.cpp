#include "mwservice/ws/handler/kit/output_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "mwservice/ws/handler/kit/conventions.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace mw::ws::handler::kit {
namespace {

std::function<uint32_t()>& RandomSource() {
  static std::function<uint32_t()> random = platform::RandomUint31;
  return random;
}

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

std::string NotRegular(const std::string& path) { return "open " + path + ": not a regular file"; }

// The kernel's trees: a file there may be a descriptor of this process (its log among them),
// a device or a switch of the system.
bool InSystemTree(std::string_view path) {
  for (std::string_view top : {"/proc", "/sys", "/dev"}) {
    if (path.substr(0, top.size()) == top &&
        (path.size() == top.size() || path[top.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The real folder of the path (its links resolved), or the path's own folder made absolute
// when that folder does not exist yet.
std::string RealFolderOf(const std::string& path) {
  const std::string dir = platform::DirName(path);
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  std::error_code ec;
  return std::filesystem::absolute(dir, ec).lexically_normal().string();
}

// Refuses a page-named output that is, or leads by links to, a name in one of the kernel's
// trees. Each link is judged by the folder it stands in: /proc/self/fd/2 names the log file
// itself, which on its own looks like any regular file.
Status CheckOutputPlace(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    if (InSystemTree(RealFolderOf(at))) return Fail(NotRegular(path));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return {};  // open judges it
    target.resize(static_cast<size_t>(n));
    at = target.front() == '/' ? target : platform::JoinPath(platform::DirName(at), target);
  }
  return {};  // a loop of links: open fails on it
}

// A file of the kernel's own file systems, wherever they are mounted.
bool OnSystemFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

}  // namespace

OutputFile::OutputFile(std::string path, int fd, bool temporary)
    : path_(std::move(path)), fd_(fd), temporary_(temporary) {}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), temporary_(o.temporary_) {
  o.temporary_ = false;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    Discard();
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    temporary_ = std::exchange(o.temporary_, false);
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (temporary_) ::unlink(path_.c_str());
  }
  temporary_ = false;
}

Status OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return Fail("write " + path_ + ": file is closed");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("write " + path_, errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status OutputFile::Finish() {
  if (fd_ < 0) return Fail("close " + path_ + ": file is closed");
  if (::close(std::exchange(fd_, -1)) != 0) {
    int e = errno;
    if (temporary_) ::unlink(path_.c_str());
    temporary_ = false;
    return Fail(ErrnoText("close " + path_, e));
  }
  temporary_ = false;
  return {};
}

Status CheckPagePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Fail(ParamError());
  return {};
}

Status CheckPageFileName(std::string_view name) {
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Fail(ParamError());
  }
  return {};
}

Result<FileId> FileIdOf(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoText("stat " + path, errno));
  return FileId{st.st_dev, st.st_ino};
}

Result<OutputFile> createTempFile(const std::string& prefix, const std::string& suffix) {
  MW_TRY(CheckPageFileName(prefix));
  MW_TRY(CheckPageFileName(suffix));
  MW_TRY_ASSIGN(auto&& dir, platform::UserTempFolder());
  MW_TRY_ASSIGN(auto&& file, platform::CreatePrivateFile(dir, prefix, suffix, RandomSource()));
  return OutputFile(std::move(file.first), file.second, true);
}

Result<OutputFile> openOutputFile(const std::string& path, std::optional<FileId> input) {
  if (path.empty()) return createTempFile("tempfile-", "");
  MW_TRY(CheckPagePath(path));
  MW_TRY(CheckOutputPlace(path));
  // Not truncated at open: the checks on what was opened come first.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return Fail(ErrnoText("open " + path, errno));
  OutputFile out(path, fd, false);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoText("stat " + path, errno));
  if (!S_ISREG(st.st_mode) || OnSystemFileSystem(fd)) return Fail(NotRegular(path));
  if (input && input->dev == st.st_dev && input->ino == st.st_ino) return Fail(ParamError());
  // Writes to a regular file never wait anyway; the flag goes so the file is an ordinary one.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(fd, 0) != 0) return Fail(ErrnoText("truncate " + path, errno));
  return out;
}

Result<OutputFile> createOutputFile(const std::string& path) {
  MW_TRY(CheckPagePath(path));
  MW_TRY(CheckOutputPlace(path));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return Fail("file already exists");
  if (fd < 0) return Fail(ErrnoText("open " + path, errno));
  return OutputFile(path, fd, false);
}

Result<OutputFile> openOutputFileWithExt(const std::string& path, const std::string& ext) {
  if (path.empty()) return createTempFile("tempfile-", ext);
  return openOutputFile(path);
}

Result<OutputFile> openOutputFileWithPattern(const std::string& path, const std::string& pattern) {
  if (!path.empty()) {
    MW_TRY(CheckPagePath(path));
    MW_TRY(CheckOutputPlace(path));
    if (auto made = platform::MakeFolders(platform::DirName(path), 0777); !made) {
      return Fail(made.error());
    }
    return openOutputFile(path);
  }
  const std::string p = pattern.empty() ? "tempfile-*" : pattern;
  size_t star = p.find('*');
  if (star == std::string::npos) return createTempFile(p, "");
  // Only the text up to a second "*" follows the number.
  size_t end = p.find('*', star + 1);
  return createTempFile(p.substr(0, star),
                        p.substr(star + 1, end == std::string::npos ? end : end - star - 1));
}

void SetTempFileRandomForTesting(std::function<uint32_t()> random) {
  RandomSource() = random ? std::move(random) : std::function<uint32_t()>(platform::RandomUint31);
}

}  // namespace mw::ws::handler::kit
