#pragma once
// What the seal tests share: a small SM2 PKI, the openssl command line in a private folder, and
// the time zone a test runs in.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/der.h"
#include "softskf/certgen/certgen.h"

namespace mw::seal::asn1::testing {

using Bytes = std::vector<uint8_t>;

inline std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

inline std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The maker, two holders and the certificates the TX bindings are checked against.
struct Pki {
  softskf::certgen::Ca ca;
  softskf::certgen::Key makerKey;
  Bytes maker;     // the seal maker's certificate
  Bytes holder;    // CN and two GN items
  Bytes other;     // another person
  Bytes holderId;  // with extension 1.2.156.112586.1.4
  Bytes rsaMaker;  // an RSA certificate, for the algorithm checks
  softskf::certgen::Key rsaKey;

  static const Pki& Get() {
    static const Pki pki = Make();
    return pki;
  }

 private:
  static Pki Make() {
    Pki p;
    p.ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2,
                                    {{"C", "CN"}, {"CN", "Seal Test CA"}})
               .value();
    auto issue = [&](const softskf::certgen::Key& key, softskf::certgen::Name subject,
                     std::vector<softskf::certgen::Extension> ext = {}) {
      softskf::certgen::CertSpec spec;
      spec.subject = std::move(subject);
      spec.publicPem = key.publicPem;
      spec.keyUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
      spec.extensions = std::move(ext);
      return softskf::certgen::Issue(p.ca, spec).value().der;
    };
    p.makerKey = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2).value();
    p.maker = issue(p.makerKey, {{"C", "CN"}, {"O", "印章制作中心"}, {"CN", "Seal Maker"}});
    auto k = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2).value();
    p.holder = issue(k, {{"C", "CN"}, {"CN", "张三"}, {"GN", "G-0001"}, {"GN", "G-0002"}});
    p.other = issue(k, {{"C", "CN"}, {"CN", "李四"}});
    p.holderId = issue(k, {{"C", "CN"}, {"CN", "王五"}},
                       {{"1.2.156.112586.1.4", false, {'H', '-', '0', '4', '2'}}});
    auto rsaCa =
        softskf::certgen::MakeCa(softskf::certgen::KeyType::RSA, {{"CN", "RSA Seal CA"}}).value();
    p.rsaKey = softskf::certgen::GenerateKey(softskf::certgen::KeyType::RSA).value();
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "RSA Maker"}};
    spec.publicPem = p.rsaKey.publicPem;
    spec.keyUsage = softskf::certgen::kDigitalSignature;
    p.rsaMaker = softskf::certgen::Issue(rsaCa, spec).value().der;
    return p;
  }
};

// A private folder for files handed to the openssl command line.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/seal_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, std::string_view data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
    return Path(name);
  }
  std::string Write(const std::string& name, const Bytes& data) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Runs a shell command in the folder; its standard output, or none when it fails.
  std::optional<std::string> Run(const std::string& command) const {
    std::string line = "cd '" + dir_ + "' && " + command + " 2>" + Path("stderr");
    FILE* f = popen(line.c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (pclose(f) != 0) {
      Bytes err = Read("stderr");
      ADD_FAILURE() << command << ": " << std::string(err.begin(), err.end());
      return std::nullopt;
    }
    return out;
  }

  // An SM2 signature made by `openssl dgst`; `id` empty signs with OpenSSL's empty id.
  Bytes Sign(const softskf::certgen::Key& key, const Bytes& data, const std::string& id) const {
    Write("key.pem", key.privatePem);
    Write("tbs.der", data);
    std::string opt = id.empty() ? "" : " -sigopt distid:" + id;
    Run("openssl dgst -sm3 -sign key.pem" + opt + " -out sig.der tbs.der");
    return Read("sig.der");
  }

  // The dump of `openssl asn1parse -inform DER -i`.
  std::string Asn1Parse(const Bytes& der) const {
    Write("walk.der", der);
    return Run("openssl asn1parse -inform DER -i -in walk.der").value_or("");
  }

 private:
  std::string dir_;
};

inline common::der::Time T(int y, int mo, int d, int h, int mi, int s, int offsetMinutes = 0) {
  common::der::Time t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.offset_minutes = offsetMinutes;
  return t;
}

}  // namespace mw::seal::asn1::testing
