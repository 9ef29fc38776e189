// Provisioning a soft key directly in its store, for softskf-admin and the tests.
// Every function loads the device file, changes it and writes it back atomically; a library
// that has the device open sees the change at its next call. They return an error text, or
// an empty text on success.
#pragma once

#include <string>

#include "softskf/store.h"

namespace softskf {

struct AppSpec {
  std::string name;
  std::string adminPin;
  uint32_t adminRetry = 10;
  std::string userPin;
  uint32_t userRetry = 6;
  uint32_t createFileRights = 0xFF;
  bool defaultPin = true;  // what GetPINInfo reports until the PIN is changed
};

std::string InitDevice(const std::string& root, const std::string& name, const std::string& label,
                       const std::string& serial, const Bytes& devAuthKey);
std::string AddApp(const std::string& root, const std::string& dev, const AppSpec& spec);
std::string AddContainer(const std::string& root, const std::string& dev, const std::string& app,
                         const std::string& container);
// Generates a key pair ("sm2" or "rsa") into the signing or encryption slot of a container
// and gives its public key as PEM.
std::string GenerateKeyPair(const std::string& root, const std::string& dev, const std::string& app,
                            const std::string& container, const std::string& type, unsigned bits,
                            bool sign, std::string* publicPem);
// The public key of a slot as PEM.
std::string PublicKeyOf(const std::string& root, const std::string& dev, const std::string& app,
                        const std::string& container, bool sign, std::string* publicPem);
std::string ImportCert(const std::string& root, const std::string& dev, const std::string& app,
                       const std::string& container, bool sign, const Bytes& der);
std::string AddFile(const std::string& root, const std::string& dev, const std::string& app,
                    const FileEntry& file);

}  // namespace softskf
