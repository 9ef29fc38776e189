#pragma once
// Soft devices for tests, written and read with OpenSSL's command line and sha256sum, so that
// the module's own record code is checked against an independent one.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/support/shell.h"

namespace p11::store::test {

using Mask = std::array<uint8_t, 32>;

inline std::string Hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// sha256sum of a file, as bytes.
inline std::vector<uint8_t> Sha256sum(const std::string& path) {
  auto [rc, out] = mw::testing::support::Shell("sha256sum '" + path + "'");
  if (rc != 0 || out.size() < 64) return {};
  return Unhex(out.substr(0, 64));
}

// The device key of a folder name, by sha256sum over the masked characters.
inline std::string DeviceKeyHex(const std::string& scratch, const std::string& name,
                                const Mask& mask) {
  std::vector<uint8_t> mixed(32, 0);
  size_t n = 0;
  for (char c : name) {
    if (c != '-' && n < 32) mixed[n++] = static_cast<uint8_t>(c);
  }
  for (size_t i = 0; i < 32; ++i) mixed[i] ^= mask[i];
  WriteBytes(scratch + "/mixed", mixed);
  return Hex(Sha256sum(scratch + "/mixed"));
}

struct RecordSpec {
  std::string label = "KelmoCA\xca\xfd\xd7\xd6\xd6\xa4\xca\xe9SM2\xd6\xa4\xca\xe9";
  std::string userPin = "640917";
  std::string soPin = "640917";
  uint32_t tries = 6;
};

// The 112 plain record bytes (filler 0xA5 behind the texts).
inline std::vector<uint8_t> PlainRecord(const RecordSpec& r) {
  std::vector<uint8_t> p(112, 0xA5);
  const std::string* texts[] = {&r.label, &r.userPin, &r.soPin};
  for (size_t i = 0; i < 3; ++i) {
    std::copy(texts[i]->begin(), texts[i]->end(), p.begin() + static_cast<long>(36 * i));
    if (texts[i]->size() < 36) p[36 * i + texts[i]->size()] = 0;
  }
  for (int i = 0; i < 4; ++i) p[108 + i] = static_cast<uint8_t>(r.tries >> (8 * i));
  return p;
}

// Writes <store>/<name>/DeviceInfo.bin: plain ‖ sha256sum(plain), openssl enc -aes-256-ecb
// -nopad. The plain bytes may be changed after hashing by `afterHash`.
template <class F = void (*)(std::vector<uint8_t>&)>
bool WriteDevice(
    const std::string& store, const std::string& name, const Mask& mask,
    const std::vector<uint8_t>& plain, F afterHash = [](std::vector<uint8_t>&) {}) {
  const std::string dir = store + "/" + name;
  ::mkdir(store.c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  const std::string scratch = store + "/../";
  WriteBytes(scratch + "plain", plain);
  std::vector<uint8_t> whole = plain;
  auto h = Sha256sum(scratch + "plain");
  whole.insert(whole.end(), h.begin(), h.end());
  afterHash(whole);
  WriteBytes(scratch + "plain", whole);
  auto [rc, out] = mw::testing::support::Shell(
      "openssl enc -aes-256-ecb -nopad -K " + DeviceKeyHex(scratch, name, mask) + " -in '" +
      scratch + "plain' -out '" + dir + "/DeviceInfo.bin'");
  return rc == 0;
}

inline bool WriteDevice(const std::string& store, const std::string& name, const Mask& mask,
                        const RecordSpec& spec = {}) {
  return WriteDevice(store, name, mask, PlainRecord(spec));
}

// The 144 decrypted bytes of a device's record (openssl enc -d), empty when it fails.
inline std::vector<uint8_t> ReadDevicePlain(const std::string& store, const std::string& name,
                                            const Mask& mask) {
  const std::string scratch = store + "/../";
  auto [rc, out] = mw::testing::support::Shell(
      "openssl enc -d -aes-256-ecb -nopad -K " + DeviceKeyHex(scratch, name, mask) + " -in '" +
      store + "/" + name + "/DeviceInfo.bin' -out '" + scratch + "plain-out'");
  if (rc != 0) return {};
  return ReadBytes(scratch + "plain-out");
}

inline uint32_t TriesOf(const std::vector<uint8_t>& plain) {
  if (plain.size() < 112) return 0xFFFFFFFF;
  return plain[108] | plain[109] << 8 | plain[110] << 16 | static_cast<uint32_t>(plain[111]) << 24;
}

inline std::string TextOf(const std::vector<uint8_t>& plain, int field) {
  if (plain.size() < 112) return {};
  auto b = plain.begin() + 36 * field;
  return std::string(b, std::find(b, b + 36, 0));
}

// A key store made by openssl pkcs12 -export for an SM2 key and self-signed certificate in
// dir (key.pem, cert.pem, <name>), with extra export options; the certificate's DER too.
inline bool MakeKeyStore(const std::string& dir, const std::string& pfx, const std::string& pin,
                         const std::string& options = "") {
  std::string cmd = "cd '" + dir +
                    "' && openssl ecparam -genkey -name SM2 -out key.pem && "
                    "openssl req -new -x509 -key key.pem -subj /CN=p11test -sm3 "
                    "-sigopt distid:1234567812345678 -out cert.pem && "
                    "openssl x509 -in cert.pem -outform DER -out cert.der && "
                    "openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:" +
                    pin + " " + options + " -out '" + pfx + "'";
  return mw::testing::support::Shell(cmd).first == 0;
}

inline bool KeyStoreOpens(const std::string& pfx, const std::string& pin) {
  return mw::testing::support::Shell("openssl pkcs12 -in '" + pfx + "' -passin pass:" + pin +
                                     " -nodes -noout")
             .first == 0;
}

}  // namespace p11::store::test
