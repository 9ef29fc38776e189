#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

tl::expected<std::string, std::string> BaseFolder(std::string_view name) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (run && run[0] == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::string(run) + "/" + std::string(name);
  }
  auto tmp = UserTempFolder();
  if (!tmp) return tmp;
  return *tmp + "/" + std::string(name);
}

// A folder (not a link) of this user; with exact_mode, its mode must be 0700, else nobody but
// the owner may write to it.
tl::expected<void, std::string> CheckOwnFolder(const std::string& dir, bool exact_mode) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(ErrnoText("lstat " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected("not a private folder (not a folder): " + dir);
  if (st.st_uid != ::geteuid()) {
    return tl::unexpected("not a private folder (another user's): " + dir);
  }
  if (exact_mode ? (st.st_mode & 07777) != 0700 : (st.st_mode & 0022) != 0) {
    return tl::unexpected(std::string("not a private folder (mode is not ") +
                          (exact_mode ? "0700" : "owner-writable only") + "): " + dir);
  }
  return {};
}

std::string SystemTemp() {
  // Not temp_directory_path: that reads $TMPDIR, which was already refused.
  struct stat st {};
  if (::stat(P_tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) return P_tmpdir;
  return "/tmp";
}

}  // namespace

tl::expected<std::string, std::string> ChooseUserTempFolder(std::string_view tmpdir,
                                                            const std::string& system_temp) {
  if (!tmpdir.empty() && tmpdir.front() == '/') {
    std::string dir(tmpdir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (CheckOwnFolder(dir, false)) return dir;
  }
  std::string dir = system_temp + "/mwservice-tmp-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must still be usable.
    if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(ErrnoText("chmod " + dir, errno));
  } else if (errno != EEXIST) {
    return tl::unexpected(ErrnoText("mkdir " + dir, errno));
  }
  if (auto ok = CheckOwnFolder(dir, true); !ok) return tl::unexpected(ok.error());
  return dir;
}

tl::expected<void, std::string> CheckPrivateFolder(const std::string& dir) {
  return CheckOwnFolder(dir, true);
}

tl::expected<std::string, std::string> UserTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return ChooseUserTempFolder(tmpdir ? tmpdir : "", SystemTemp());
}

tl::expected<std::string, std::string> PrivateFolder(std::string_view name) {
  auto base = BaseFolder(name);
  if (!base) return base;
  const std::string& dir = *base;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(ErrnoText("mkdir " + dir, errno));
  }
  if (auto ok = CheckOwnFolder(dir, true); !ok) return tl::unexpected(ok.error());
  return dir;
}

uint32_t RandomUint31() {
  uint32_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no CSPRNG: nothing that needs one may go on
    }
    got += static_cast<size_t>(n);
  }
  return v & 0x7FFFFFFFu;
}

tl::expected<std::pair<std::string, int>, std::string> CreatePrivateFile(
    const std::string& dir, std::string_view prefix, std::string_view suffix,
    const std::function<uint32_t()>& random) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        dir + "/" + std::string(prefix) + std::to_string(random()) + std::string(suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return tl::unexpected(ErrnoText("open " + path, errno));
  }
  return tl::unexpected("no free name for " + std::string(prefix) + " in " + dir);
}

int RemoveFilesWithPrefix(const std::string& dir, std::string_view prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n.substr(0, prefix.size()) != prefix) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace platform
