// softskf-admin: provisions soft keys in the store that libsoftskf.so serves.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "softskf/certgen/certgen.h"
#include "softskf/provision.h"

namespace {

using softskf::Bytes;

constexpr char kUsage[] = R"(usage: softskf-admin [--store DIR] COMMAND ARGS...

The store is DIR, else the "store" line of softskf.conf beside this program, else
$XDG_DATA_HOME/softskf.

  init DEV [--label TEXT] [--serial TEXT] [--auth-key HEX32]
  add-app DEV APP --admin-pin PIN --user-pin PIN [--admin-retry N] [--user-retry N]
          [--rights N] [--changed]
  add-container DEV APP CONTAINER
  gen-key DEV APP CONTAINER --type sm2|rsa [--bits 1024|2048] [--enc] [--out FILE]
  make-ca DIR [--type sm2|rsa] [--subject NAME]
  issue-cert DEV APP CONTAINER --ca DIR --subject NAME [--enc] [--serial HEX]
          [--key-usage LIST] [--days N] [--ext OID:HEX] [--critical-ext OID:HEX] [--out FILE]
  import-cert DEV APP CONTAINER FILE [--enc]
  demo DEV --ca DIR
  plug DEV | unplug DEV | list
  unblock-code DEV APP CHALLENGE   the code that answers the application's unblock challenge

NAME is "CN=...,O=...,C=..." or "/CN=.../O=...". LIST is comma-separated from
digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement,
keyCertSign, cRLSign. --enc selects the encryption key pair or certificate of a container.
)";

// Positional words and --options of one command line.
struct Args {
  std::vector<std::string> words;
  std::multimap<std::string, std::string> options;

  bool Has(const std::string& k) const { return options.count(k) > 0; }
  std::string Get(const std::string& k, const std::string& def = "") const {
    auto it = options.find(k);
    return it == options.end() ? def : it->second;
  }
  std::vector<std::string> All(const std::string& k) const {
    std::vector<std::string> out;
    for (auto [it, end] = options.equal_range(k); it != end; ++it) out.push_back(it->second);
    return out;
  }
};

const std::map<std::string, bool> kFlags = {
    {"--enc", false}, {"--changed", false}, {"--help", false}};

bool Parse(int argc, char** argv, Args& out, std::string& err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      out.words.push_back(a);
    } else if (kFlags.count(a) > 0) {
      out.options.emplace(a, "1");
    } else if (i + 1 < argc) {
      out.options.emplace(a, argv[++i]);
    } else {
      err = "option " + a + " needs a value";
      return false;
    }
  }
  return true;
}

std::string ProgramDir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "." : self.parent_path().string();
}

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  ok = static_cast<bool>(in);
  return s.str();
}

bool ParseNumber(const std::string& text, uint32_t& out) {
  try {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseName(const std::string& text, softskf::certgen::Name& out) {
  char sep = !text.empty() && text[0] == '/' ? '/' : ',';
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, sep)) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out.push_back({part.substr(0, eq), part.substr(eq + 1)});
  }
  return !out.empty();
}

bool ParseKeyUsage(const std::string& text, uint32_t& out) {
  static const std::map<std::string, uint32_t> names = {
      {"digitalSignature", softskf::certgen::kDigitalSignature},
      {"nonRepudiation", softskf::certgen::kContentCommitment},
      {"keyEncipherment", softskf::certgen::kKeyEncipherment},
      {"dataEncipherment", softskf::certgen::kDataEncipherment},
      {"keyAgreement", softskf::certgen::kKeyAgreement},
      {"keyCertSign", softskf::certgen::kKeyCertSign},
      {"cRLSign", softskf::certgen::kCrlSign}};
  out = 0;
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, ',')) {
    auto it = names.find(part);
    if (it == names.end()) return false;
    out |= it->second;
  }
  return true;
}

bool ParseExtension(const std::string& text, bool critical, softskf::certgen::Extension& out) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  out.oid = text.substr(0, colon);
  out.critical = critical;
  out.value = softskf::FromHex(text.substr(colon + 1));
  return !out.oid.empty() && !out.value.empty();
}

class Admin {
 public:
  Admin(std::string root, Args args) : root_(std::move(root)), a_(std::move(args)) {}

  int Run() {
    const std::string cmd = a_.words.empty() ? "" : a_.words[0];
    if (cmd == "init" && Words(2)) return Check(Init());
    if (cmd == "add-app" && Words(3)) return Check(AddApp());
    if (cmd == "add-container" && Words(4)) {
      return Check(softskf::AddContainer(root_, W(1), W(2), W(3)));
    }
    if (cmd == "gen-key" && Words(4)) return Check(GenKey());
    if (cmd == "make-ca" && Words(2)) return Check(MakeCa());
    if (cmd == "issue-cert" && Words(4)) return Check(IssueCert(W(1), W(2), W(3), a_.Has("--enc")));
    if (cmd == "import-cert" && Words(5)) return Check(ImportCert());
    if (cmd == "demo" && Words(2)) return Check(Demo());
    if (cmd == "plug" && Words(2)) {
      return Check(softskf::PlugDevice(root_, W(1)) ? "" : "no unplugged device " + W(1));
    }
    if (cmd == "unplug" && Words(2)) {
      return Check(softskf::UnplugDevice(root_, W(1)) ? "" : "no present device " + W(1));
    }
    if (cmd == "unblock-code" && Words(4)) return Check(UnblockCode());
    if (cmd == "list" && Words(1)) {
      for (const auto& name : softskf::ListPresent(root_)) std::cout << name << "\n";
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  }

 private:
  bool Words(size_t n) const { return a_.words.size() == n; }
  const std::string& W(size_t i) const { return a_.words[i]; }

  static int Check(const std::string& err) {
    if (err.empty()) return 0;
    std::cerr << "softskf-admin: " << err << "\n";
    return 1;
  }

  std::string UnblockCode() {
    auto data = softskf::LoadDevice(root_, W(1));
    if (!data) return "no device " + W(1);
    auto* app = data->FindApp(W(2));
    if (app == nullptr) return "no application " + W(2);
    std::cout << softskf::UnblockCode(app->adminPin, W(3)) << "\n";
    return "";
  }

  std::string Init() {
    Bytes key = softskf::FromHex(a_.Get("--auth-key", "31323334353637383132333435363738"));
    std::string serial = a_.Get("--serial", "SOFT" + softskf::Hex(softskf::RandomBytes(6)));
    return softskf::InitDevice(root_, W(1), a_.Get("--label", W(1)), serial, key);
  }

  std::string AddApp() {
    softskf::AppSpec spec;
    spec.name = W(2);
    spec.adminPin = a_.Get("--admin-pin");
    spec.userPin = a_.Get("--user-pin");
    spec.defaultPin = !a_.Has("--changed");
    if (!ParseNumber(a_.Get("--admin-retry", "10"), spec.adminRetry) ||
        !ParseNumber(a_.Get("--user-retry", "6"), spec.userRetry) ||
        !ParseNumber(a_.Get("--rights", "255"), spec.createFileRights)) {
      return "bad number";
    }
    return softskf::AddApp(root_, W(1), spec);
  }

  std::string GenKey() {
    uint32_t bits = 0;
    if (!ParseNumber(a_.Get("--bits", "2048"), bits)) return "bad --bits";
    std::string pem;
    std::string err = softskf::GenerateKeyPair(root_, W(1), W(2), W(3), a_.Get("--type"), bits,
                                               !a_.Has("--enc"), &pem);
    if (err.empty() && a_.Has("--out")) err = WriteOut(a_.Get("--out"), pem);
    return err;
  }

  static std::string WriteOut(const std::string& path, const std::string& text) {
    auto st = softskf::certgen::WriteFile(path, text);
    return st ? "" : st.error().What();
  }

  std::string MakeCa() {
    std::string type = a_.Get("--type", "sm2");
    if (type != "sm2" && type != "rsa") return "--type must be sm2 or rsa";
    softskf::certgen::Name subject;
    if (!ParseName(a_.Get("--subject", "CN=Soft Key Test CA,O=Soft Key Works,C=CN"), subject)) {
      return "bad --subject";
    }
    return MakeCaIn(W(1),
                    type == "sm2" ? softskf::certgen::KeyType::SM2 : softskf::certgen::KeyType::RSA,
                    subject);
  }

  static std::string MakeCaIn(const std::string& dir, softskf::certgen::KeyType type,
                              const softskf::certgen::Name& subject) {
    auto ca = softskf::certgen::MakeCa(type, subject);
    if (!ca) return ca.error().What();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot create " + dir;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::string err = WriteOut(dir + "/ca.key.pem", ca->key.privatePem);
    return err.empty() ? WriteOut(dir + "/ca.cert.pem", ca->cert.Pem()) : err;
  }

  static base::Result<softskf::certgen::Ca> LoadCa(const std::string& dir) {
    bool okKey = false, okCert = false;
    std::string key = ReadFile(dir + "/ca.key.pem", okKey);
    std::string cert = ReadFile(dir + "/ca.cert.pem", okCert);
    if (!okKey || !okCert) return base::Fail("no test CA in " + dir + " (make-ca makes one)");
    return softskf::certgen::LoadCa(key, cert);
  }

  std::string IssueCert(const std::string& dev, const std::string& app, const std::string& con,
                        bool enc) {
    auto ca = LoadCa(a_.Get("--ca"));
    if (!ca) return ca.error().What();
    softskf::certgen::CertSpec spec;
    if (!ParseName(a_.Get("--subject"), spec.subject)) return "bad or missing --subject";
    std::string err = softskf::PublicKeyOf(root_, dev, app, con, !enc, &spec.publicPem);
    if (!err.empty()) return err;
    uint32_t usage = 0;
    std::string usageText =
        a_.Get("--key-usage", enc ? "keyEncipherment,dataEncipherment,keyAgreement"
                                  : "digitalSignature,nonRepudiation");
    if (!ParseKeyUsage(usageText, usage)) return "bad --key-usage";
    spec.keyUsage = usage;
    spec.serialHex = a_.Get("--serial");
    uint32_t days = 0;
    if (!ParseNumber(a_.Get("--days", "365"), days) || days == 0) return "bad --days";
    spec.notAfterSeconds = static_cast<int64_t>(days) * 86400;
    for (bool critical : {false, true}) {
      for (const auto& text : a_.All(critical ? "--critical-ext" : "--ext")) {
        softskf::certgen::Extension ext;
        if (!ParseExtension(text, critical, ext)) return "bad extension " + text;
        spec.extensions.push_back(ext);
      }
    }
    auto cert = softskf::certgen::Issue(*ca, spec);
    if (!cert) return cert.error().What();
    err = softskf::ImportCert(root_, dev, app, con, !enc, cert->der);
    if (err.empty() && a_.Has("--out")) err = WriteOut(a_.Get("--out"), cert->Pem());
    return err;
  }

  std::string ImportCert() {
    bool ok = false;
    std::string text = ReadFile(W(4), ok);
    if (!ok) return "cannot read " + W(4);
    Bytes der(text.begin(), text.end());
    if (text.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
      auto parsed = softskf::certgen::CertDerFromPem(text);
      if (!parsed) return parsed.error().What();
      der = *parsed;
    }
    return softskf::ImportCert(root_, W(1), W(2), W(3), !a_.Has("--enc"), der);
  }

  // The demo key: one application, an SM2 signing, an SM2 encryption and an RSA signing
  // container, with certificates from the demo CA (made in --ca DIR when it is not there).
  std::string Demo() {
    const std::string dev = W(1);
    const std::string caDir = a_.Get("--ca");
    if (caDir.empty()) return "demo needs --ca DIR";
    if (!std::filesystem::exists(caDir + "/ca.cert.pem")) {
      softskf::certgen::Name subject;
      ParseName("CN=Soft Key Demo CA,O=Soft Key Works,C=CN", subject);
      if (auto err = MakeCaIn(caDir, softskf::certgen::KeyType::SM2, subject); !err.empty())
        return err;
    }
    Bytes authKey = softskf::FromHex("31323334353637383132333435363738");
    if (auto err = softskf::InitDevice(root_, dev, "Demo Key", "SOFTDEMO0001", authKey);
        !err.empty()) {
      return err;
    }
    softskf::AppSpec app{"DEMO_APP", "88888888", 10, "12345678", 6, 0xFF, true};
    if (auto err = softskf::AddApp(root_, dev, app); !err.empty()) return err;
    struct Slot {
      const char* container;
      const char* type;
      bool enc;
      const char* subject;
    };
    const Slot slots[] = {
        {"SM2_SIGN", "sm2", false, "CN=Demo SM2 Signer,O=Soft Key Works,C=CN"},
        {"SM2_ENC", "sm2", true, "CN=Demo SM2 Encryption,O=Soft Key Works,C=CN"},
        {"RSA_SIGN", "rsa", false, "CN=Demo RSA Signer,O=Soft Key Works,C=CN"},
    };
    a_.options.erase("--key-usage");
    for (const Slot& s : slots) {
      std::string err = softskf::AddContainer(root_, dev, app.name, s.container);
      if (err.empty()) {
        err = softskf::GenerateKeyPair(root_, dev, app.name, s.container, s.type, 2048, !s.enc,
                                       nullptr);
      }
      a_.options.erase("--subject");
      a_.options.emplace("--subject", s.subject);
      if (err.empty()) err = IssueCert(dev, app.name, s.container, s.enc);
      if (!err.empty()) return std::string(s.container) + ": " + err;
    }
    return "";
  }

  std::string root_;
  Args a_;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string err;
  if (!Parse(argc, argv, args, err)) {
    std::cerr << "softskf-admin: " << err << "\n" << kUsage;
    return 2;
  }
  if (args.Has("--help") || (argc == 2 && std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  std::string root = args.Get("--store");
  args.options.erase("--store");
  if (root.empty()) root = softskf::ResolveStoreRoot(ProgramDir());
  return Admin(root, args).Run();
}
