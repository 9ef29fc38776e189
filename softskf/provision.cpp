#include "softskf/provision.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>

namespace softskf {
namespace {

std::string PublicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

std::string Edit(const std::string& root, const std::string& dev,
                 const std::function<std::string(DeviceData&)>& change) {
  auto data = LoadDevice(root, dev);
  if (!data) return "no readable device \"" + dev + "\" in " + root;
  std::string err = change(*data);
  if (!err.empty()) return err;
  return SaveDevice(root, dev, *data) ? "" : "cannot write device \"" + dev + "\"";
}

std::string WithContainer(const std::string& root, const std::string& dev, const std::string& app,
                          const std::string& container,
                          const std::function<std::string(ContainerEntry&)>& change) {
  return Edit(root, dev, [&](DeviceData& d) -> std::string {
    AppEntry* a = d.FindApp(app);
    if (a == nullptr) return "no application \"" + app + "\"";
    ContainerEntry* c = a->FindContainer(container);
    if (c == nullptr) return "no container \"" + container + "\"";
    return change(*c);
  });
}

bool PinLengthOk(const std::string& pin) {
  return pin.size() >= kMinPinLen && pin.size() <= kMaxPinLen;
}

}  // namespace

std::string InitDevice(const std::string& root, const std::string& name, const std::string& label,
                       const std::string& serial, const Bytes& devAuthKey) {
  if (!ValidDeviceName(name)) return "bad device name \"" + name + "\"";
  if (devAuthKey.size() != 16) return "the device-authentication key must be 16 bytes";
  DeviceData d;
  d.label = label;
  d.serial = serial;
  d.devAuthKey = devAuthKey;
  return CreateDevice(root, name, d) ? "" : "cannot create device \"" + name + "\" (exists?)";
}

std::string AddApp(const std::string& root, const std::string& dev, const AppSpec& spec) {
  if (spec.name.empty() || spec.name.size() > 32) return "bad application name";
  if (!PinLengthOk(spec.adminPin) || !PinLengthOk(spec.userPin)) {
    return "PINs must have " + std::to_string(kMinPinLen) + " to " + std::to_string(kMaxPinLen) +
           " characters";
  }
  if (spec.adminRetry == 0 || spec.userRetry == 0) return "retry counts must be at least 1";
  return Edit(root, dev, [&](DeviceData& d) -> std::string {
    if (d.FindApp(spec.name) != nullptr) return "application \"" + spec.name + "\" exists";
    AppEntry a;
    a.name = spec.name;
    a.adminPin = MakePin(spec.adminPin, spec.adminRetry);
    a.userPin = MakePin(spec.userPin, spec.userRetry);
    a.userPin.isDefault = spec.defaultPin;
    a.adminPin.isDefault = spec.defaultPin;
    a.createFileRights = spec.createFileRights;
    d.apps.push_back(std::move(a));
    return "";
  });
}

std::string AddContainer(const std::string& root, const std::string& dev, const std::string& app,
                         const std::string& container) {
  if (container.empty() || container.size() >= kMaxContainerNameSize) {
    return "bad container name";
  }
  return Edit(root, dev, [&](DeviceData& d) -> std::string {
    AppEntry* a = d.FindApp(app);
    if (a == nullptr) return "no application \"" + app + "\"";
    if (a->FindContainer(container) != nullptr) return "container \"" + container + "\" exists";
    ContainerEntry c;
    c.name = container;
    a->containers.push_back(std::move(c));
    return "";
  });
}

std::string GenerateKeyPair(const std::string& root, const std::string& dev, const std::string& app,
                            const std::string& container, const std::string& type, unsigned bits,
                            bool sign, std::string* publicPem) {
  PKey key;
  if (type == "sm2") {
    key = GenerateSm2();
  } else if (type == "rsa") {
    if (bits != 1024 && bits != 2048) return "RSA keys have 1024 or 2048 bits";
    key = GenerateRsa(bits);
  } else {
    return "key type must be sm2 or rsa";
  }
  if (!key) return "key generation failed";
  const KeyEntry entry{type, PrivateKeyToPem(key.get())};
  std::string err = WithContainer(root, dev, app, container, [&](ContainerEntry& c) {
    const KeyEntry& other = sign ? c.encKey : c.signKey;
    if (!other.empty() && other.type != entry.type) {
      return std::string("container holds other keys");
    }
    (sign ? c.signKey : c.encKey) = entry;
    return std::string();
  });
  if (err.empty() && publicPem != nullptr) *publicPem = PublicPem(key.get());
  return err;
}

std::string PublicKeyOf(const std::string& root, const std::string& dev, const std::string& app,
                        const std::string& container, bool sign, std::string* publicPem) {
  return WithContainer(root, dev, app, container, [&](ContainerEntry& c) {
    const KeyEntry& k = sign ? c.signKey : c.encKey;
    if (k.empty()) return std::string("no key pair in that slot");
    PKey key = PrivateKeyFromPem(k.pem);
    if (!key) return std::string("unreadable key");
    *publicPem = PublicPem(key.get());
    return std::string();
  });
}

std::string ImportCert(const std::string& root, const std::string& dev, const std::string& app,
                       const std::string& container, bool sign, const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  bool whole = cert != nullptr && p == der.data() + der.size();
  X509_free(cert);
  if (!whole) return "not a DER certificate";
  return WithContainer(root, dev, app, container, [&](ContainerEntry& c) {
    (sign ? c.signCert : c.encCert) = der;
    return std::string();
  });
}

std::string AddFile(const std::string& root, const std::string& dev, const std::string& app,
                    const FileEntry& file) {
  return Edit(root, dev, [&](DeviceData& d) -> std::string {
    AppEntry* a = d.FindApp(app);
    if (a == nullptr) return "no application \"" + app + "\"";
    if (a->FindFile(file.name) != nullptr) return "file \"" + file.name + "\" exists";
    a->files.push_back(file);
    return "";
  });
}

}  // namespace softskf
