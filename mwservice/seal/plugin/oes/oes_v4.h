#pragma once
// Version-4 OES plug-ins and their sessions. A session serves one operation: open it, make
// the calls, close it on every way out (ScopedSession does). No lock: sessions on the same
// plug-in may run in parallel.

#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/seal/plugin/abi/plugin_abi.h"
#include "mwservice/seal/plugin/oes/two_call.h"

namespace mw::seal::plugin::oes {

struct ListItem {
  std::string Id;
  std::string Name;
  bool operator==(const ListItem&) const = default;
};

struct ProviderInfo {
  std::string Name, Company, Version, Extend;
};

struct ImageInfo {
  Bytes ImageData;
  std::string ImageType;
  int32_t Width = 0;
  int32_t Height = 0;
};

struct SealInfo {
  std::string Version, Vender, SealType, SealName, CertList, SignedDate, ValidStart, ValidEnd;
  Bytes SignerName;
  std::string SignMethod;
  Bytes Signature;
};

struct SignInfo {
  std::string SignVersion, SealId, SealVersion, VenderId, SealType, SealName;
  Bytes CertInfo;
  std::string ValidStart, ValidEnd, SignedDate;
  Bytes SignerName;
  std::string SealSignMethod;
  Bytes SealSignature;
  std::string TimeInfo;
  Bytes DataHash;
  std::string PropertyInfo;
  Bytes Cert;
  std::string SignMethod;
  Bytes Signature;
};

// The seal list: one trailing zero dropped, split at ";" when there is one, else at zeros,
// the parts taken as id and name pairs (a last id without a name is dropped).
std::vector<ListItem> splitNameList(std::string_view list);

// The text of the codes that the service itself names; any other code reads as unknown.
std::string KnownCodeText(int32_t code);

// The provider information of either version (the two exports take the same arguments);
// a non-zero code reads as KnownCodeText.
Result<ProviderInfo> ReadProviderInfo(int32_t id, const std::string& plugin, bool v4);

class OESV4Session;

class OESV4SealPlugin {
 public:
  std::string Path;
  std::string Name;
  int32_t Id = 0;
  bool VerifyDefault = false;
  bool Debug = false;

  Result<ProviderInfo> GetProviderInfo() const;
  Result<OESV4Session> Open() const;
};

Result<OESV4SealPlugin> NewOESV4(const std::string& name, const std::string& path,
                                 bool verifyDefault, bool debug);

class OESV4Session {
 public:
  OESV4Session(OES_SESSION session, const OESV4SealPlugin* plugin)
      : Session(session), SealPlugin(plugin) {}

  OES_SESSION Session;
  const OESV4SealPlugin* SealPlugin;

  Status Close() const;
  Result<std::string> GetErrMessage(int32_t code) const;
  Error GetError(int32_t code) const;
  Result<std::vector<ListItem>> GetSealList() const;
  Result<ImageInfo> GetSealImageById(std::string_view sealId) const;
  Result<SealInfo> GetSealInfoById(std::string_view sealId) const;
  Result<ImageInfo> GetSignImage(const Bytes& signedValue, std::string_view extend) const;
  Result<SignInfo> GetSignInfo(const Bytes& signedValue) const;
  Result<Bytes> Sign(std::string_view sealId, std::string_view docProperty,
                     const Bytes& digest) const;
  Status Verify(const Bytes& digest, const Bytes& signedValue, bool online) const;
};

// A session closed when the object goes, whatever Close answers.
class ScopedSession {
 public:
  static Result<ScopedSession> Open(const OESV4SealPlugin& plugin);
  ScopedSession(ScopedSession&& o) noexcept : s_(o.s_) { o.open_ = false; }
  ScopedSession(const ScopedSession&) = delete;
  ScopedSession& operator=(const ScopedSession&) = delete;
  ScopedSession& operator=(ScopedSession&&) = delete;
  ~ScopedSession() {
    if (open_) (void)s_.Close();
  }
  const OESV4Session* operator->() const { return &s_; }
  const OESV4Session& operator*() const { return s_; }

 private:
  explicit ScopedSession(OESV4Session s) : s_(s) {}
  OESV4Session s_;
  bool open_ = true;
};

}  // namespace mw::seal::plugin::oes
