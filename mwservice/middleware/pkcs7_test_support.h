#pragma once
// Fixtures of the signed-message and envelope tests: certificates whose private keys are kept
// in software, and byte-level tools for changing a message.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/der.h"
#include "mwservice/middleware/key_cert.h"
#include "platform/process.h"
#include "softskf/certgen/certgen.h"
#include "testing/support/test_env.h"

namespace mw::middleware::testing {

inline std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
inline Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A certificate with its private key in software, signing and unwrapping as a key would.
class SoftKeyCert : public KeyCert {
 public:
  SoftKeyCert(softskf::certgen::Key key, Certificate cert)
      : key_(std::move(key)), cert_(std::move(cert)) {}

  const Certificate& GetCertificate() const override { return cert_; }
  Result<Bytes> Sign(ByteView data, common::SignAlg alg) override {
    ++signCalls;
    if (cert_.IsSM2()) {
      if (alg != common::kSignSM3_SM2) return Fail("SM2算法证书仅支持SM3_SM2");
      return softskf::certgen::SignData(key_, data);
    }
    if (alg == common::kSignSHA1_RSA) return softskf::certgen::SignData(key_, data, "SHA1");
    if (alg == common::kSignSHA256_RSA) return softskf::certgen::SignData(key_, data, "SHA256");
    return Fail("不支持的签名算法");
  }
  Result<Bytes> Decrypt(ByteView cipher) override {
    return softskf::certgen::Decrypt(key_, cipher);
  }

  const softskf::certgen::Key& Key() const { return key_; }
  std::string B64Cert() const { return cert_.GetCertB64(); }
  int signCalls = 0;

 private:
  softskf::certgen::Key key_;
  Certificate cert_;
};

// An SM2 and an RSA test CA and the certificates they issue; keys are made once per program.
class TestPki {
 public:
  static TestPki& Get() {
    static TestPki pki;
    return pki;
  }

  // A fresh certificate object over the n-th key of that type (0 to 2).
  std::unique_ptr<SoftKeyCert> Cert(softskf::certgen::KeyType type, int n) {
    auto& slot = type == softskf::certgen::KeyType::SM2 ? sm2_[n] : rsa_[n];
    if (!slot) {
      const softskf::certgen::Ca& ca = type == softskf::certgen::KeyType::SM2 ? sm2Ca_ : rsaCa_;
      auto key = softskf::certgen::GenerateKey(type).value();
      softskf::certgen::CertSpec spec;
      spec.subject = {{"C", "CN"}, {"O", "测试单位"}, {"CN", "user " + std::to_string(n)}};
      spec.publicPem = key.publicPem;
      spec.keyUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment |
                      softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment;
      auto cert = softskf::certgen::Issue(ca, spec).value();
      slot = std::make_unique<Issued>(Issued{std::move(key), std::move(cert)});
    }
    return std::make_unique<SoftKeyCert>(slot->key, ParseCertificate(slot->cert.der).value());
  }

 private:
  struct Issued {
    softskf::certgen::Key key;
    softskf::certgen::Cert cert;
  };
  TestPki()
      : sm2Ca_(softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2,
                                        {{"C", "CN"}, {"CN", "SM2 Test CA"}})
                   .value()),
        rsaCa_(softskf::certgen::MakeCa(softskf::certgen::KeyType::RSA,
                                        {{"C", "CN"}, {"CN", "RSA Test CA"}})
                   .value()) {}

  softskf::certgen::Ca sm2Ca_;
  softskf::certgen::Ca rsaCa_;
  std::unique_ptr<Issued> sm2_[3];
  std::unique_ptr<Issued> rsa_[3];
};

// Every occurrence of `from` replaced by `to` (same length); how many there were.
inline int Replace(Bytes& b, const Bytes& from, const Bytes& to) {
  int n = 0;
  for (auto it = std::search(b.begin(), b.end(), from.begin(), from.end()); it != b.end();
       it = std::search(it + static_cast<std::ptrdiff_t>(from.size()), b.end(), from.begin(),
                        from.end())) {
    std::copy(to.begin(), to.end(), it);
    ++n;
  }
  return n;
}

// Where `what` stands last in `b`.
inline size_t LastOffset(const Bytes& b, const Bytes& what) {
  auto it = std::find_end(b.begin(), b.end(), what.begin(), what.end());
  return static_cast<size_t>(it - b.begin());
}

// The same elements in BER: every constructed element with an indefinite length, and every
// OCTET STRING of more than three bytes cut into a constructed string of pieces.
inline void ToBer(common::der::Reader r, Bytes& out) {
  while (!r.AtEnd()) {
    common::der::Element e = r.Next().value();
    if (e.tag.constructed) {
      common::der::AppendTag(out, e.tag);
      out.push_back(0x80);
      ToBer(r.Into(e).value(), out);
      out.insert(out.end(), {0, 0});
    } else if (e.tag == common::der::Tag::Univ(common::der::kOctetString) && e.content.size() > 3) {
      common::der::AppendTag(out, common::der::Tag::Univ(common::der::kOctetString, true));
      out.push_back(0x80);
      for (size_t at = 0; at < e.content.size(); at += 3) {
        common::der::Writer piece;
        piece.WriteOctetString(e.content.subspan(at, std::min<size_t>(3, e.content.size() - at)));
        out.insert(out.end(), piece.Data().begin(), piece.Data().end());
      }
      out.insert(out.end(), {0, 0});
    } else {
      out.insert(out.end(), e.raw.begin(), e.raw.end());
    }
  }
}
inline Bytes ToBer(ByteView der) {
  Bytes out;
  ToBer(common::der::Reader(der), out);
  return out;
}

// The machine's zone for the test: China time, eight hours ahead of UTC.
class ChinaTime : public mw::testing::support::ScopedTz {
 public:
  ChinaTime() : ScopedTz("CST-8") {}
};

// A folder removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw_pkcs7_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs a program with an argument vector; its error output when it fails.
inline Status RunProgram(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.program = argv.front();
  spec.argv = std::move(argv);
  spec.closeStdin = true;
  auto err = std::make_shared<std::pair<std::mutex, std::string>>();
  spec.stderrSink.onData = [err](std::string_view s) {
    std::lock_guard lock(err->first);
    err->second.append(s);
    return true;
  };
  MW_TRY_ASSIGN(auto&& p, platform::Process::Start(std::move(spec)));
  auto done = p->Wait(std::chrono::seconds(60));
  if (!done) {
    std::lock_guard lock(err->first);
    return Fail(done.error() + ": " + err->second);
  }
  return {};
}

}  // namespace mw::middleware::testing
