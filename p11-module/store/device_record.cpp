#include "p11-module/store/device_record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "base/secret.h"

namespace p11::store {
namespace {

bool Sha256(std::span<const uint8_t> in, uint8_t out[32]) {
  unsigned int n = 0;
  return EVP_Digest(in.data(), in.size(), out, &n, EVP_sha256(), nullptr) == 1 && n == 32;
}

// AES-256-ECB without padding over whole blocks.
bool Aes256Ecb(bool encrypt, const DeviceKey& key, std::span<const uint8_t> in, uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || in.size() % 16 != 0) return false;
  int n = 0, m = 0;
  return EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr,
                           encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_CipherUpdate(ctx.get(), out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), out + n, &m) == 1 && static_cast<size_t>(n + m) == in.size();
}

// The text of a field whose terminating zero lies at 1..32.
std::optional<std::string> FieldText(const uint8_t* field) {
  const void* zero = std::memchr(field, 0, kTextField);
  if (zero == nullptr) return std::nullopt;
  size_t len = static_cast<const uint8_t*>(zero) - field;
  if (len < 1 || len > kMaxText) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(field), len);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DeviceKey DeriveDeviceKey(std::string_view folderName, const DeviceKeyMask& mask) {
  uint8_t mixed[32] = {};
  size_t n = 0;
  for (char c : folderName) {
    if (c == '-') continue;
    if (n == sizeof mixed) break;
    mixed[n] = static_cast<uint8_t>(c);
    ++n;
  }
  for (size_t i = 0; i < sizeof mixed; ++i) mixed[i] ^= mask[i];
  DeviceKey key{};
  Sha256(mixed, key.data());
  base::Wipe(mixed, sizeof mixed);
  return key;
}

std::optional<Bytes> SealDeviceRecord(const DeviceInfoRecord& record, const DeviceKey& key) {
  const std::string_view texts[] = {record.label, record.userPin.view(), record.soPin.view()};
  // A zero byte would end a text early: it could not be read back as it was given.
  for (auto t : texts) {
    if (t.size() > kMaxText || t.find('\0') != std::string_view::npos) return std::nullopt;
  }
  uint8_t plain[kRecordFileSize];
  if (RAND_bytes(plain, sizeof plain) != 1) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    std::memcpy(plain + i * kTextField, texts[i].data(), texts[i].size());
    plain[i * kTextField + texts[i].size()] = 0;
  }
  for (int i = 0; i < 4; ++i) plain[108 + i] = static_cast<uint8_t>(record.tries >> (8 * i));
  Bytes out(kRecordFileSize);
  bool ok =
      Sha256({plain, kRecordSize}, plain + kRecordSize) && Aes256Ecb(true, key, plain, out.data());
  base::Wipe(plain, sizeof plain);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<DeviceInfoRecord> OpenDeviceRecord(std::span<const uint8_t> file,
                                                 const DeviceKey& key) {
  if (file.size() != kRecordFileSize) return std::nullopt;
  uint8_t plain[kRecordFileSize];
  uint8_t hash[32];
  std::optional<DeviceInfoRecord> out;
  if (Aes256Ecb(false, key, file, plain) && Sha256({plain, kRecordSize}, hash) &&
      CRYPTO_memcmp(hash, plain + kRecordSize, 32) == 0) {
    auto label = FieldText(plain);
    auto user = FieldText(plain + kTextField);
    auto so = FieldText(plain + 2 * kTextField);
    uint32_t tries = 0;
    for (int i = 0; i < 4; ++i) tries |= static_cast<uint32_t>(plain[108 + i]) << (8 * i);
    if (label && user && so && tries <= kMaxTries) {
      out.emplace();
      out->label = *label;
      out->userPin = Secret(*user);
      out->soPin = Secret(*so);
      out->tries = tries;
    }
    for (auto* s : {&user, &so}) {
      if (*s) base::Wipe((*s)->data(), (*s)->size());
    }
  }
  base::Wipe(plain, sizeof plain);
  return out;
}

DeviceInfoRecord NewDeviceRecord(std::string_view userPin, std::string_view soPin) {
  DeviceInfoRecord r;
  r.label = std::string(kDeviceLabel);
  r.userPin = Secret(userPin);
  r.soPin = Secret(soPin);
  r.tries = kMaxTries;
  return r;
}

bool IsUuidName(std::string_view name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : HexValue(name[i]) < 0) return false;
  }
  return true;
}

std::string NewUuid() {
  uint8_t b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

bool SameSecret(std::string_view a, std::string_view b) {
  // The lengths are no secret: they are bounded and checked before this.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace p11::store
