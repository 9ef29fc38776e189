#include "p11-module/store/soft_device_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <algorithm>
#include <cerrno>

#include "p11-module/store/fault_point.h"
#include "p11-module/store/file_io.h"
#include "p11-module/store/pkcs12_password.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace p11::store {

std::optional<Bytes> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<Bytes> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) <= kMaxFileSize) {
    Bytes data;
    uint8_t buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(data);
        break;
      }
      data.insert(data.end(), buf, buf + n);
      if (data.size() > kMaxFileSize) break;
    }
  }
  ::close(fd);
  return out;
}

bool ReplaceFile(const std::string& dir, const std::string& name, const Bytes& data,
                 std::string_view tempPrefix) {
  auto made = platform::CreatePrivateFile(
      dir, tempPrefix.empty() ? "." + name + "." : std::string(tempPrefix), ".tmp");
  if (!made) return false;
  auto [tmp, fd] = *made;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  FaultPoint(("replace-" + name).c_str());
  if (ok) ok = ::rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes a folder entry with everything below it, never following a link.
void RemoveTree(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  if (DIR* d = ::fdopendir(fd)) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    for (const auto& n : names) RemoveTree(::dirfd(d), n.c_str());
    ::closedir(d);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

std::vector<std::string> StoreEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    if (IsUuidName(n)) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool PinLengthOk(std::string_view pin) {
  return pin.size() >= kMinPinLen && pin.size() <= kMaxPinLen;
}

// A PIN the record can keep: its fields end at the first zero byte, so a PIN holding one
// would be stored cut while the key store takes all of its bytes.
bool NewPinOk(std::string_view pin) {
  return PinLengthOk(pin) && pin.find('\0') == std::string_view::npos;
}

}  // namespace

// One device under its lock: the record as read, the pending key store settled.
class SoftDeviceStore::Device {
 public:
  Device(const SoftDeviceStore& store, std::string_view name)
      : dir_(store.DevicePath(name)), key_(DeriveDeviceKey(name, store.s_.mask)) {
    struct stat st {};
    if (!IsUuidName(name) || ::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    lock_ =
        ::open((dir_ + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) return;
    while (::flock(lock_, LOCK_EX) != 0) {
      if (errno != EINTR) return;
    }
    if (auto file = ReadWhole(dir_ + "/" + kRecordFile)) record_ = OpenDeviceRecord(*file, key_);
    if (record_) Settle();
  }
  ~Device() {
    if (lock_ >= 0) ::close(lock_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  DeviceInfoRecord* record() { return record_ ? &*record_ : nullptr; }

  bool Write(const DeviceInfoRecord& r) {
    auto sealed = SealDeviceRecord(r, key_);
    return sealed && ReplaceFile(dir_, kRecordFile, *sealed);
  }

  // Lowers the stored counter before a comparison, so that a process ended during the check
  // has spent its try.
  bool SpendTry() {
    DeviceInfoRecord r = *record_;
    --r.tries;
    return Write(r);
  }

  std::string certDir() const { return dir_ + "/" + kCertFolder; }

 private:
  // A PIN change ended before its last rename leaves the new key store waiting: it is kept
  // when the record already names its PIN, else dropped. Unfinished temporaries go too.
  void Settle() {
    const std::string cert = certDir();
    const std::string pending = cert + "/" + kPendingKeyStoreFile;
    if (IsRegularFile(pending)) {
      auto data = ReadWhole(pending);
      if (data && Pkcs12AcceptsPassword(*data, record_->userPin.view())) {
        ::rename(pending.c_str(), (cert + "/" + kKeyStoreFile).c_str());
      } else {
        ::unlink(pending.c_str());
      }
    }
    platform::RemoveFilesWithPrefix(dir_, std::string(".") + kRecordFile + ".");
    platform::RemoveFilesWithPrefix(cert, std::string(".") + kPendingKeyStoreFile + ".");
  }

  std::string dir_;
  DeviceKey key_;
  int lock_ = -1;
  std::optional<DeviceInfoRecord> record_;
};

std::string SoftDeviceStore::DevicePath(std::string_view name) const {
  return s_.path + "/" + std::string(name);
}

std::vector<std::string> SoftDeviceStore::ListDevices() const {
  std::vector<std::string> out;
  for (auto& n : StoreEntries(s_.path)) {
    if (ReadRecord(n)) out.push_back(n);
  }
  return out;
}

std::optional<DeviceInfoRecord> SoftDeviceStore::ReadRecord(std::string_view name) const {
  if (!IsUuidName(name)) return std::nullopt;
  auto file = ReadWhole(DevicePath(name) + "/" + kRecordFile);
  if (!file) return std::nullopt;
  return OpenDeviceRecord(*file, DeriveDeviceKey(name, s_.mask));
}

std::optional<std::string> SoftDeviceStore::CreateDevice() const {
  if (!platform::MakeFolders(s_.path, 0700)) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = NewUuid();
    if (name.empty()) return std::nullopt;
    std::string dir = DevicePath(name);
    if (::mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    auto sealed = SealDeviceRecord(NewDeviceRecord(s_.defaultUserPin, s_.defaultSoPin),
                                   DeriveDeviceKey(name, s_.mask));
    if (!sealed || !ReplaceFile(dir, kRecordFile, *sealed)) {
      int parent = ::open(s_.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parent >= 0) {
        RemoveTree(parent, name.c_str());
        ::close(parent);
      }
      return std::nullopt;
    }
    return name;
  }
  return std::nullopt;
}

void SoftDeviceStore::RemoveEmptyDevices() const {
  int parent = ::open(s_.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return;
  for (const auto& name : StoreEntries(s_.path)) {
    const std::string cert = DevicePath(name) + "/" + kCertFolder + "/";
    struct stat st {};
    bool certFolder =
        ::lstat((DevicePath(name) + "/" + kCertFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (certFolder && IsRegularFile(cert + kKeyStoreFile) && IsRegularFile(cert + kSignCertFile))
      continue;
    RemoveTree(parent, name.c_str());
  }
  ::close(parent);
}

PinOutcome SoftDeviceStore::VerifyUserPin(std::string_view name, std::string_view pin) const {
  if (!PinLengthOk(pin)) return {CKR_PIN_INVALID, std::nullopt};
  Device dev(*this, name);
  DeviceInfoRecord* r = dev.record();
  if (!r) return {CKR_DEVICE_ERROR, std::nullopt};
  if (r->tries == 0) return {CKR_PIN_LOCKED, 0};
  if (!dev.SpendTry()) return {CKR_DEVICE_ERROR, r->tries};
  if (!SameSecret(pin, r->userPin.view())) {
    uint32_t left = r->tries - 1;
    return {left == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT, left};
  }
  r->tries = kMaxTries;
  if (!dev.Write(*r)) return {CKR_DEVICE_ERROR, r->tries - 1};
  return {CKR_OK, kMaxTries};
}

PinOutcome SoftDeviceStore::ChangeUserPin(std::string_view name, std::string_view oldPin,
                                          std::string_view newPin) const {
  if (!PinLengthOk(oldPin) || !NewPinOk(newPin)) return {CKR_PIN_INVALID, std::nullopt};
  Device dev(*this, name);
  DeviceInfoRecord* r = dev.record();
  if (!r) return {CKR_DEVICE_ERROR, std::nullopt};
  if (r->tries == 0) return {CKR_PIN_LOCKED, 0};
  const uint32_t before = r->tries;
  if (!dev.SpendTry()) return {CKR_DEVICE_ERROR, before};
  if (!SameSecret(oldPin, r->userPin.view())) {
    uint32_t left = before - 1;
    return {left == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT, left};
  }
  // The key store under the new PIN waits beside the old one until the record names it.
  const std::string cert = dev.certDir();
  auto store = ReadWhole(cert + "/" + kKeyStoreFile);
  std::optional<Bytes> changed;
  if (store) changed = ChangePkcs12Password(*store, oldPin, newPin);
  if (!changed || !ReplaceFile(cert, kPendingKeyStoreFile, *changed)) {
    if (!dev.Write(*r)) return {CKR_FUNCTION_FAILED, before - 1};
    return {CKR_FUNCTION_FAILED, before};
  }
  FaultPoint("pin-pending-written");
  DeviceInfoRecord next = *r;
  next.userPin = Secret(newPin);
  next.tries = kMaxTries;
  if (!dev.Write(next)) {
    ::unlink((cert + "/" + kPendingKeyStoreFile).c_str());
    if (!dev.Write(*r)) return {CKR_FUNCTION_FAILED, before - 1};
    return {CKR_FUNCTION_FAILED, before};
  }
  FaultPoint("pin-record-written");
  // Should this rename fail, the next reader under the lock completes it.
  ::rename((cert + "/" + kPendingKeyStoreFile).c_str(), (cert + "/" + kKeyStoreFile).c_str());
  return {CKR_OK, kMaxTries};
}

PinOutcome SoftDeviceStore::InitUserPin(std::string_view name, std::string_view newPin) const {
  if (!NewPinOk(newPin)) return {CKR_PIN_INVALID, std::nullopt};
  DeviceInfoRecord current;
  {
    Device dev(*this, name);
    DeviceInfoRecord* r = dev.record();
    if (!r) return {CKR_DEVICE_ERROR, std::nullopt};
    r->tries = kMaxTries;
    if (!dev.Write(*r)) return {CKR_FUNCTION_FAILED, std::nullopt};
    current = *r;
  }
  return ChangeUserPin(name, current.userPin.view(), newPin);
}

CK_RV SoftDeviceStore::VerifySoPin(std::string_view name, std::string_view pin) const {
  Device dev(*this, name);
  DeviceInfoRecord* r = dev.record();
  if (!r) return CKR_DEVICE_ERROR;
  return SameSecret(pin, r->soPin.view()) ? CKR_OK : CKR_PIN_INCORRECT;
}

CK_RV SoftDeviceStore::ChangeSoPin(std::string_view name, std::string_view oldPin,
                                   std::string_view newPin) const {
  if (!PinLengthOk(oldPin) || !NewPinOk(newPin)) return CKR_PIN_INVALID;
  Device dev(*this, name);
  DeviceInfoRecord* r = dev.record();
  if (!r) return CKR_DEVICE_ERROR;
  if (!SameSecret(oldPin, r->soPin.view())) return CKR_PIN_INCORRECT;
  DeviceInfoRecord next = *r;
  next.soPin = Secret(newPin);
  return dev.Write(next) ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace p11::store
