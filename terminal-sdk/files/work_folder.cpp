#include "terminal-sdk/files/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/special_folders.h"

namespace sdk {
namespace {

bool MakeOne(const std::string& fsPath) {
  if (fsPath.empty()) return true;  // the root
  return ::mkdir(fsPath.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsFolder(const std::string& fsPath) {
  struct stat st {};
  return ::stat(fsPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FindWorkFolder() {
  auto local = platform::LocalDataFolder();
  std::string folder = platform::Utf8ToGbkLossy(local ? *local : std::string()) + "/Temp";
  if (local && !IsFolder(FsPath(folder))) MakeDirTree(folder);
  folder += "/unit10-demo-dir";
  if (local && !IsFolder(FsPath(folder))) {
    const std::string fs = FsPath(folder);
    // The umask may have taken bits away; the folder must be exactly private.
    if (::mkdir(fs.c_str(), 0700) == 0) ::chmod(fs.c_str(), 0700);
  }
  return folder;
}

bool MakeDirTree(const std::string& path) {
  if (path.empty()) return false;
  const std::string fs = FsPath(path);
  for (size_t at = fs.find('/', 1); at != std::string::npos; at = fs.find('/', at + 1)) {
    MakeOne(fs.substr(0, at));
  }
  return MakeOne(fs) && IsFolder(fs);
}

std::string FileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string FileStem(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string FallbackName(std::string_view name) {
  return FileStem(name) + "1." + FileExtension(name);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string FsPath(std::string_view path) { return platform::GbkToUtf8(path); }

bool AppendFile(const std::string& path, std::string& out) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return false;
  out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

long long WriteWorkFile(const std::string& path, std::string_view data) {
  const std::string fs = FsPath(path);
  if (fs.find('\0') != std::string::npos) return -1;
  if (!platform::CheckPrivateFolder(platform::DirName(fs))) return -1;
  int fd = ::open(fs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  long long done = 0;
  while (done < static_cast<long long>(data.size())) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - static_cast<size_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  ::close(fd);
  return done;
}

std::string SaveToWorkFolder(const std::string& workFolder, const std::string& name,
                             std::string_view data) {
  std::string path = workFolder + "/" + name;
  WriteWorkFile(path, data);
  return path;
}

std::string BuildTimeTextOf(std::string_view date, std::string_view time) {
  std::string joined = std::string(date) + " " + std::string(time);
  std::tm tm{};
  const char* end = ::strptime(joined.c_str(), "%b %d %Y %H:%M:%S", &tm);
  if (!end || *end != '\0') return joined;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::tm local{};
  if (t == static_cast<std::time_t>(-1) || !::localtime_r(&t, &local)) return joined;
  char buf[20];
  if (std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S", &local) == 0) return joined;
  return buf;
}

std::string BuildTimeText() { return BuildTimeTextOf(__DATE__, __TIME__); }

}  // namespace sdk
