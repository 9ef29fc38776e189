#pragma once
// The objects a slot shows and the work of the object entry points on them: built from the
// device's certificate folder (certificates, public keys, private keys whose values the key
// store gives at login) and its data folders (one data object per file), searched, read,
// changed, created and destroyed; key pairs generated, certificates and enveloped encryption
// keys imported.

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "p11-module/objects/object_record.h"
#include "p11-module/store/soft_device_store.h"

namespace p11::objects {

// The device of a slot and the state of the session that asks.
struct DeviceContext {
  const store::SoftDeviceStore& store;
  const std::string& folderName;
  CK_STATE state;

  std::string DevicePath() const { return store.DevicePath(folderName); }
  std::string CertDir() const;
  bool UserLoggedIn() const { return state == CKS_RW_USER_FUNCTIONS; }
};

// A session's running search: its template and the last handle it looked at.
struct FindState {
  bool active = false;
  std::vector<Attribute> tmpl;
  CK_OBJECT_HANDLE after = 0;
};

// The CKA_ID texts of a device's keys: the folder name, lower-cased, with "_sign" or
// "_encrypt".
std::string SignId(const std::string& folderName);
std::string EncId(const std::string& folderName);

// The class C_CreateObject accepts and makes nothing of.
inline constexpr CK_OBJECT_CLASS kNoObjectClass = CKO_VENDOR_DEFINED + 1;

class SlotObjects {
 public:
  // The device's objects, when the list is empty.
  void Build(const store::SoftDeviceStore& store, const std::string& folderName);
  void Clear() { list_.Clear(); }
  const ObjectList& list() const { return list_; }

  CK_RV FindInit(FindState& find, const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  CK_RV Find(FindState& find, CK_STATE state, CK_OBJECT_HANDLE* handles, CK_ULONG max,
             CK_ULONG* count);
  CK_RV FindFinal(FindState& find);

  CK_RV GetAttributeValue(const DeviceContext& ctx, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* tmpl,
                          CK_ULONG count);
  CK_RV GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size);
  CK_RV SetAttributeValue(const DeviceContext& ctx, CK_OBJECT_HANDLE handle,
                          const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  CK_RV CreateObject(const DeviceContext& ctx, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                     CK_OBJECT_HANDLE* handle);
  CK_RV DestroyObject(const DeviceContext& ctx, CK_OBJECT_HANDLE handle);
  // An SM2 signing pair (CKM_EC_KEY_PAIR_GEN); a template asking for another class, key type
  // or curve, or for a session object, is CKR_TEMPLATE_INCONSISTENT.
  CK_RV GenerateKeyPair(const DeviceContext& ctx, const CK_MECHANISM* mechanism,
                        const CK_ATTRIBUTE* pubTmpl, CK_ULONG pubCount,
                        const CK_ATTRIBUTE* privTmpl, CK_ULONG privCount, CK_OBJECT_HANDLE* pub,
                        CK_OBJECT_HANDLE* priv);

  // After a user login: the private keys of the device's key store into their objects.
  CK_RV LoadPrivateValues(const DeviceContext& ctx);
  // At logout: the key store's private keys and the private data values go; the data are read
  // from their files again when next asked for.
  void ClearPrivateValues();

 private:
  CK_RV LoadDataValue(const DeviceContext& ctx, ObjectRecord& obj);
  CK_RV ImportCertificateToStore(const DeviceContext& ctx, bool sign, const Bytes& der);
  CK_RV ImportEnvelopedKey(const DeviceContext& ctx, const std::vector<Attribute>& tmpl);
  ObjectRecord& AddKey(CK_OBJECT_CLASS cls, const std::string& id, Bytes value);

  ObjectList list_;
};

}  // namespace p11::objects
