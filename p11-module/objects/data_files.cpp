#include "p11-module/objects/data_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/secret.h"
#include "p11-module/store/file_io.h"
#include "platform/folders.h"

namespace p11::objects {
namespace {

// The replacement under way of a data file: longer than any label, so no object's file
// takes its name, and the scan never mistakes an object for it.
constexpr std::string_view kTempPrefix = ".replacement-of-a-data-object-";
static_assert(kTempPrefix.size() + std::string_view("0.tmp").size() > kMaxLabel);

std::string Folder(const std::string& devicePath, bool isPrivate) {
  return devicePath + (isPrivate ? "/pridata" : "/pubdata");
}

std::optional<Bytes> AesEcb(bool encrypt, const store::DeviceKey& key,
                            std::span<const uint8_t> in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  Bytes out(in.size());
  int n = 0, m = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) {
    base::Wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool IsFileLabel(std::span<const uint8_t> label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (std::find_if(label.begin(), label.end(), [](uint8_t c) { return c == '/' || c == 0; }) !=
      label.end())
    return false;
  const std::string_view s(reinterpret_cast<const char*>(label.data()), label.size());
  return s != "." && s != "..";
}

Bytes PadPrivateValue(std::span<const uint8_t> value) {
  Bytes out(value.begin(), value.end());
  const size_t r = value.size() % 16;
  if (r == 0) {
    out.insert(out.end(), 16, 0);
  } else {
    out.insert(out.end(), 16 - r, static_cast<uint8_t>(16 - r));
  }
  return out;
}

std::optional<Bytes> UnpadPrivateValue(Bytes plain) {
  if (plain.empty() || plain.size() % 16 != 0) return std::nullopt;
  const uint8_t v = plain.back();
  if (v > 16) return std::nullopt;
  const size_t cut = v == 0 ? 16 : v;
  if (!std::all_of(plain.end() - static_cast<long>(cut), plain.end(),
                   [&](uint8_t b) { return b == v; }))
    return std::nullopt;
  base::Wipe(plain.data() + plain.size() - cut, cut);
  plain.resize(plain.size() - cut);
  return plain;
}

std::optional<Bytes> ReadDataFile(const std::string& devicePath, const store::DeviceKey& key,
                                  std::string_view label, bool isPrivate) {
  auto file = store::ReadWhole(Folder(devicePath, isPrivate) + "/" + std::string(label));
  if (!file || !isPrivate) return file;
  if (file->empty() || file->size() % 16 != 0) return std::nullopt;
  auto plain = AesEcb(false, key, *file);
  if (!plain) return std::nullopt;
  return UnpadPrivateValue(std::move(*plain));
}

CK_RV WriteDataFile(const std::string& devicePath, const store::DeviceKey& key,
                    std::string_view label, bool isPrivate, std::span<const uint8_t> value) {
  const std::string dir = Folder(devicePath, isPrivate);
  // What could not be read back is not written.
  if (value.size() + 16 > store::kMaxFileSize) return CKR_DATA_LEN_RANGE;
  if (!platform::MakeFolders(dir, 0700)) return CKR_DATA_LEN_RANGE;
  std::optional<Bytes> bytes;
  if (isPrivate) {
    Bytes padded = PadPrivateValue(value);
    bytes = AesEcb(true, key, padded);
    base::Wipe(padded.data(), padded.size());
  } else {
    bytes = Bytes(value.begin(), value.end());
  }
  if (!bytes || !store::ReplaceFile(dir, std::string(label), *bytes, kTempPrefix))
    return CKR_DATA_LEN_RANGE;
  return CKR_OK;
}

bool DeleteDataFile(const std::string& devicePath, std::string_view label, bool isPrivate) {
  const std::string path = Folder(devicePath, isPrivate) + "/" + std::string(label);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> DataFileLabels(const std::string& devicePath, bool isPrivate) {
  std::vector<std::string> names;
  DIR* d = ::opendir(Folder(devicePath, isPrivate).c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    const std::string_view n = e->d_name;
    // A name no label can have (a replacement under way among them) is no object.
    if (!IsFileLabel({reinterpret_cast<const uint8_t*>(n.data()), n.size()})) continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace p11::objects
