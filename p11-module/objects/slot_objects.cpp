#include "p11-module/objects/slot_objects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "base/secret.h"
#include "p11-module/keystore/blobs.h"
#include "p11-module/keystore/key_store.h"
#include "p11-module/objects/data_files.h"
#include "p11-module/store/file_io.h"
#include "platform/folders.h"

namespace p11::objects {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

const Bytes* FindIn(const std::vector<Attribute>& tmpl, CK_ATTRIBUTE_TYPE type) {
  for (const auto& a : tmpl) {
    if (a.type == type) return &a.value;
  }
  return nullptr;
}

bool IsTrue(const Bytes* v) { return v && !v->empty() && (*v)[0] != CK_FALSE; }

std::vector<Attribute> KeyTemplate(CK_OBJECT_CLASS cls, const std::string& id) {
  return {{CKA_CLASS, UlongBytes(cls)}, {CKA_TOKEN, BoolBytes(true)}, {CKA_ID, TextBytes(id)}};
}

std::string_view View(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The first of the private keys of an id whose value pairs with the point; else why not:
// CKR_USER_NOT_LOGGED_IN when one of them waits for its value, CKR_DATA_INVALID otherwise.
CK_RV PairedKey(const ObjectList& list, const std::string& id, const keystore::Point& point,
                keystore::KeyPair* out) {
  const auto tmpl = KeyTemplate(CKO_PRIVATE_KEY, id);
  bool any = false, waiting = false;
  for (const auto& o : list.all()) {
    if (!o->Matches(tmpl)) continue;
    any = true;
    const Bytes* v = o->Get(CKA_VALUE);
    if (!v || v->empty()) {
      waiting = true;
      continue;
    }
    auto d = keystore::ReadPrivateBlob(*v);
    if (!d) continue;
    keystore::KeyPair pair{point, *d};
    if (keystore::IsPair(pair)) {
      *out = pair;
      return CKR_OK;
    }
  }
  return any && waiting ? CKR_USER_NOT_LOGGED_IN : CKR_DATA_INVALID;
}

// The SM2 curve's OID, as CKA_EC_PARAMS names it.
constexpr uint8_t kSm2CurveOid[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};

// Whether a key-pair template asks for no more than the pair the module makes: SM2 keys of
// the class given, kept on the token. Attributes it does not keep (labels, usages) are let by.
bool MakesPairOf(const std::vector<Attribute>& tmpl, CK_OBJECT_CLASS cls) {
  for (const auto& a : tmpl) {
    switch (a.type) {
      case CKA_CLASS:
        if (UlongOf(a.value) != cls) return false;
        break;
      case CKA_KEY_TYPE:
        if (UlongOf(a.value) != CKK_EC) return false;
        break;
      case CKA_TOKEN:
        if (!IsTrue(&a.value)) return false;
        break;
      case CKA_EC_PARAMS:
        if (!std::equal(a.value.begin(), a.value.end(), std::begin(kSm2CurveOid),
                        std::end(kSm2CurveOid)))
          return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string DeviceContext::CertDir() const { return DevicePath() + "/" + store::kCertFolder; }

std::string SignId(const std::string& folderName) { return Lower(folderName + "_sign"); }
std::string EncId(const std::string& folderName) { return Lower(folderName + "_encrypt"); }

ObjectRecord& SlotObjects::AddKey(CK_OBJECT_CLASS cls, const std::string& id, Bytes value) {
  ObjectRecord& o = list_.Add(cls);
  o.Set(CKA_ID, TextBytes(id));
  o.Set(CKA_VALUE, std::move(value));
  o.Set(CKA_TOKEN, BoolBytes(true));
  return o;
}

void SlotObjects::Build(const store::SoftDeviceStore& store, const std::string& folderName) {
  if (!list_.empty()) return;
  const std::string dir = store.DevicePath(folderName);
  const std::string cert = dir + "/" + store::kCertFolder + "/";
  const std::string pfx = cert + store::kKeyStoreFile, signCer = cert + store::kSignCertFile;
  if (platform::PathExists(pfx) && platform::PathExists(signCer)) {
    const struct {
      const char* file;
      std::string id;
      bool sign;
    } certs[] = {{store::kSignCertFile, SignId(folderName), true},
                 {keystore::kEncCertFile, EncId(folderName), false}};
    for (const auto& c : certs) {
      auto der = store::ReadWhole(cert + c.file);
      if (!der || der->empty()) continue;
      auto point = keystore::CertificatePoint(*der);
      // A key the blobs cannot carry ends the building here.
      if (!point) return;
      ObjectRecord& o = list_.Add(CKO_CERTIFICATE);
      o.Set(CKA_ID, TextBytes(c.id));
      o.Set(CKA_ENCRYPT, BoolBytes(!c.sign));
      o.Set(CKA_SIGN, BoolBytes(c.sign));
      o.Set(CKA_VALUE, std::move(*der));
      o.Set(CKA_CERTIFICATE_TYPE, UlongBytes(CKC_X_509));
      o.Set(CKA_TOKEN, BoolBytes(true));
      AddKey(CKO_PUBLIC_KEY, c.id, keystore::PublicBlob(*point));
    }
    auto keyStore = store::ReadWhole(pfx);
    if (keyStore && !keyStore->empty()) {
      AddKey(CKO_PRIVATE_KEY, SignId(folderName), {}).storeKey = true;
      AddKey(CKO_PRIVATE_KEY, EncId(folderName), {}).storeKey = true;
    }
  }
  for (bool isPrivate : {false, true}) {
    for (const auto& label : DataFileLabels(dir, isPrivate)) {
      ObjectRecord& o = list_.Add(CKO_DATA);
      o.Set(CKA_TOKEN, BoolBytes(true));
      o.Set(CKA_LABEL, TextBytes(label));
      o.Set(CKA_PRIVATE, BoolBytes(isPrivate));
    }
  }
}

CK_RV SlotObjects::FindInit(FindState& find, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  std::vector<Attribute> copy;
  if (CK_RV rv = CopyTemplate(tmpl, count, &copy); rv != CKR_OK) return rv;
  find.tmpl = std::move(copy);
  find.after = 0;
  find.active = true;
  return CKR_OK;
}

CK_RV SlotObjects::Find(FindState& find, CK_STATE state, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                        CK_ULONG* count) {
  if (!count || (max > 0 && !handles)) return CKR_ARGUMENTS_BAD;
  if (!find.active) return CKR_OPERATION_NOT_INITIALIZED;
  const bool loggedIn = state == CKS_RW_USER_FUNCTIONS || state == CKS_RW_SO_FUNCTIONS;
  *count = 0;
  for (const auto& o : list_.all()) {
    if (*count >= max) break;
    if (o->handle() <= find.after) continue;
    find.after = o->handle();
    if (!o->Matches(find.tmpl)) continue;
    if (o->IsTrue(CKA_PRIVATE) && !loggedIn) continue;
    handles[(*count)++] = o->handle();
  }
  return CKR_OK;
}

CK_RV SlotObjects::FindFinal(FindState& find) {
  if (!find.active) return CKR_OPERATION_NOT_INITIALIZED;
  find = FindState{};
  return CKR_OK;
}

CK_RV SlotObjects::LoadDataValue(const DeviceContext& ctx, ObjectRecord& obj) {
  const Bytes* label = obj.Get(CKA_LABEL);
  if (!label || !IsFileLabel(*label)) return CKR_ATTRIBUTE_VALUE_INVALID;
  const bool isPrivate = obj.IsTrue(CKA_PRIVATE);
  if (isPrivate && !ctx.UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
  auto value =
      ReadDataFile(ctx.DevicePath(), ctx.store.KeyOf(ctx.folderName), View(*label), isPrivate);
  if (!value) return CKR_DEVICE_ERROR;
  obj.Set(CKA_VALUE, std::move(*value));
  return CKR_OK;
}

CK_RV SlotObjects::GetAttributeValue(const DeviceContext& ctx, CK_OBJECT_HANDLE handle,
                                     CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  ObjectRecord* obj = list_.Find(handle);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  if (count > 0 && !tmpl) return CKR_ARGUMENTS_BAD;
  // Every entry is answered: a value that is sensitive, absent or too long for its buffer
  // gets CK_UNAVAILABLE_INFORMATION, the others are filled, and the first such case is the
  // answer. A value that cannot be loaded ends the call.
  CK_RV answer = CKR_OK;
  const auto unavailable = [&](CK_ATTRIBUTE& a, CK_RV why) {
    a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (answer == CKR_OK) answer = why;
  };
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& a = tmpl[i];
    const CK_OBJECT_CLASS cls = obj->Class();
    if (cls == ULONG_MAX) return CKR_DATA_INVALID;
    if (a.type == CKA_VALUE && cls == CKO_PRIVATE_KEY) {
      unavailable(a, CKR_ATTRIBUTE_SENSITIVE);
      continue;
    }
    if (a.type == CKA_VALUE && cls == CKO_DATA && !obj->Get(CKA_VALUE)) {
      if (CK_RV rv = LoadDataValue(ctx, *obj); rv != CKR_OK) return rv;
    }
    const Bytes* v = obj->Get(a.type);
    if (!v) {
      unavailable(a, CKR_ATTRIBUTE_TYPE_INVALID);
      continue;
    }
    if (a.pValue) {
      if (a.ulValueLen < v->size()) {
        unavailable(a, CKR_BUFFER_TOO_SMALL);
        continue;
      }
      if (!v->empty()) std::memcpy(a.pValue, v->data(), v->size());
    }
    a.ulValueLen = v->size();
  }
  return answer;
}

CK_RV SlotObjects::GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size) {
  ObjectRecord* obj = list_.Find(handle);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  if (!size) return CKR_ARGUMENTS_BAD;
  const Bytes* v = obj->Get(CKA_VALUE);
  if (!v) return CKR_ATTRIBUTE_TYPE_INVALID;
  *size = v->size();
  return CKR_OK;
}

CK_RV SlotObjects::SetAttributeValue(const DeviceContext& ctx, CK_OBJECT_HANDLE handle,
                                     const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  ObjectRecord* obj = list_.Find(handle);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  std::vector<Attribute> attrs;
  if (CK_RV rv = CopyTemplate(tmpl, count, &attrs); rv != CKR_OK) return rv;
  for (auto& a : attrs) {
    const CK_OBJECT_CLASS cls = obj->Class();
    if (a.type == CKA_VALUE && cls == CKO_DATA) {
      const Bytes* label = obj->Get(CKA_LABEL);
      if (!label || !IsFileLabel(*label)) return CKR_ATTRIBUTE_VALUE_INVALID;
      const bool isPrivate = obj->IsTrue(CKA_PRIVATE);
      if (isPrivate && !ctx.UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
      if (CK_RV rv = WriteDataFile(ctx.DevicePath(), ctx.store.KeyOf(ctx.folderName), View(*label),
                                   isPrivate, a.value);
          rv != CKR_OK)
        return rv;
    } else if (a.type == CKA_VALUE && cls == CKO_CERTIFICATE) {
      if (CK_RV rv = ImportCertificateToStore(ctx, obj->IsTrue(CKA_SIGN), a.value); rv != CKR_OK)
        return rv;
    }
    obj->Set(a.type, std::move(a.value));
  }
  return CKR_OK;
}

CK_RV SlotObjects::CreateObject(const DeviceContext& ctx, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                                CK_OBJECT_HANDLE* handle) {
  if (!handle) return CKR_ARGUMENTS_BAD;
  std::vector<Attribute> attrs;
  if (CK_RV rv = CopyTemplate(tmpl, count, &attrs); rv != CKR_OK) return rv;
  const Bytes* clsValue = FindIn(attrs, CKA_CLASS);
  if (!clsValue) return CKR_ATTRIBUTE_TYPE_INVALID;
  auto cls = UlongOf(*clsValue);
  if (!cls) return CKR_ATTRIBUTE_VALUE_INVALID;
  const auto made = [&]() -> ObjectRecord& {
    ObjectRecord& o = list_.Add(*cls);
    for (auto& a : attrs) {
      if (a.type != CKA_CLASS) o.Set(a.type, std::move(a.value));
    }
    *handle = o.handle();
    return o;
  };
  switch (*cls) {
    case CKO_DATA: {
      const Bytes* priv = FindIn(attrs, CKA_PRIVATE);
      if (!priv) return CKR_ATTRIBUTE_VALUE_INVALID;
      const bool isPrivate = IsTrue(priv);
      if (isPrivate && !ctx.UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
      const Bytes* label = FindIn(attrs, CKA_LABEL);
      const Bytes* value = FindIn(attrs, CKA_VALUE);
      if (!label || !IsFileLabel(*label) || !value || value->empty())
        return CKR_ATTRIBUTE_VALUE_INVALID;
      if (CK_RV rv = WriteDataFile(ctx.DevicePath(), ctx.store.KeyOf(ctx.folderName), View(*label),
                                   isPrivate, *value);
          rv != CKR_OK)
        return rv;
      made();
      return CKR_OK;
    }
    case CKO_CERTIFICATE: {
      const Bytes* sign = FindIn(attrs, CKA_SIGN);
      if (!sign) return CKR_TEMPLATE_INCOMPLETE;
      const bool isSign = IsTrue(sign);
      // A certificate that finds no key of its kind makes no object.
      if (const Bytes* value = FindIn(attrs, CKA_VALUE)) {
        if (CK_RV rv = ImportCertificateToStore(ctx, isSign, *value); rv != CKR_OK) return rv;
      }
      const bool ownId = FindIn(attrs, CKA_ID) != nullptr;
      ObjectRecord& o = made();
      if (!ownId) o.Set(CKA_ID, TextBytes(isSign ? SignId(ctx.folderName) : EncId(ctx.folderName)));
      return CKR_OK;
    }
    case CKO_PUBLIC_KEY:
      made();
      return CKR_OK;
    case CKO_PRIVATE_KEY:
      *handle = CK_INVALID_HANDLE;
      return ImportEnvelopedKey(ctx, attrs);
    case kNoObjectClass:
      *handle = CK_INVALID_HANDLE;
      return CKR_OK;
    default:
      // Secret keys too: nothing here can give them an SKF key.
      return CKR_ATTRIBUTE_TYPE_INVALID;
  }
}

CK_RV SlotObjects::DestroyObject(const DeviceContext& ctx, CK_OBJECT_HANDLE handle) {
  ObjectRecord* obj = list_.Find(handle);
  if (!obj) return CKR_OBJECT_HANDLE_INVALID;
  const CK_OBJECT_CLASS cls = obj->Class();
  const Bytes* label = obj->Get(CKA_LABEL);
  if (cls == ULONG_MAX || !label || label->empty() || label->size() > kMaxLabel)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  if (cls == CKO_DATA) {
    const bool isPrivate = obj->IsTrue(CKA_PRIVATE);
    if (isPrivate && !ctx.UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    if (!IsFileLabel(*label)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!DeleteDataFile(ctx.DevicePath(), View(*label), isPrivate)) return CKR_DEVICE_ERROR;
  } else if (cls != CKO_SECRET_KEY) {
    return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  list_.Remove(handle);
  return CKR_OK;
}

CK_RV SlotObjects::GenerateKeyPair(const DeviceContext& ctx, const CK_MECHANISM* mechanism,
                                   const CK_ATTRIBUTE* pubTmpl, CK_ULONG pubCount,
                                   const CK_ATTRIBUTE* privTmpl, CK_ULONG privCount,
                                   CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv) {
  if (!mechanism || !pub || !priv) return CKR_ARGUMENTS_BAD;
  if (mechanism->mechanism != CKM_EC_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
  std::vector<Attribute> pubAttrs, privAttrs;
  if (CK_RV rv = CopyTemplate(pubTmpl, pubCount, &pubAttrs); rv != CKR_OK) return rv;
  if (CK_RV rv = CopyTemplate(privTmpl, privCount, &privAttrs); rv != CKR_OK) return rv;
  if (!MakesPairOf(pubAttrs, CKO_PUBLIC_KEY) || !MakesPairOf(privAttrs, CKO_PRIVATE_KEY))
    return CKR_TEMPLATE_INCONSISTENT;
  auto pair = keystore::GenerateKeyPair();
  if (!pair) return CKR_FUNCTION_FAILED;
  const std::string id = SignId(ctx.folderName);
  *pub = AddKey(CKO_PUBLIC_KEY, id, keystore::PublicBlob(pair->pub)).handle();
  *priv = AddKey(CKO_PRIVATE_KEY, id, keystore::PrivateBlob(pair->d)).handle();
  base::Wipe(pair->d.data(), pair->d.size());
  return CKR_OK;
}

CK_RV SlotObjects::LoadPrivateValues(const DeviceContext& ctx) {
  std::vector<ObjectRecord*> targets;
  for (const auto& o : list_.all()) {
    if (o->Class() != CKO_PRIVATE_KEY || !o->IsTrue(CKA_TOKEN) || !o->storeKey) continue;
    if (!o->Get(CKA_ID)) return CKR_ATTRIBUTE_TYPE_INVALID;
    targets.push_back(o.get());
  }
  if (targets.empty()) return CKR_OK;
  auto record = ctx.store.ReadRecord(ctx.folderName);
  if (!record) return CKR_DEVICE_ERROR;
  auto keys = keystore::OpenKeyStore(ctx.CertDir(), record->userPin.view());
  if (!keys) return CKR_OK;  // the keys keep waiting
  const std::string signId = SignId(ctx.folderName), encId = EncId(ctx.folderName),
                    encShort = Lower(ctx.folderName + "_enc");
  for (ObjectRecord* o : targets) {
    const std::string id = Lower(o->Text(CKA_ID));
    const std::optional<keystore::KeyPair>* key = nullptr;
    if (id == signId) key = &keys->sign;
    if (id == encId || id == encShort) key = &keys->enc;
    if (key && *key) o->Set(CKA_VALUE, keystore::PrivateBlob((*key)->d));
  }
  for (auto* k : {&keys->sign, &keys->enc}) {
    if (*k) base::Wipe((*k)->d.data(), (*k)->d.size());
  }
  return CKR_OK;
}

void SlotObjects::ClearPrivateValues() {
  for (const auto& o : list_.all()) {
    const CK_OBJECT_CLASS cls = o->Class();
    if (cls == CKO_PRIVATE_KEY && o->IsTrue(CKA_TOKEN) && o->storeKey) o->Set(CKA_VALUE, {});
    if (cls == CKO_DATA && (o->IsTrue(CKA_PRIVATE) || !o->Get(CKA_PRIVATE))) o->Erase(CKA_VALUE);
  }
}

CK_RV SlotObjects::ImportCertificateToStore(const DeviceContext& ctx, bool sign, const Bytes& der) {
  const std::string id = sign ? SignId(ctx.folderName) : EncId(ctx.folderName);
  auto point = keystore::CertificatePoint(der);
  if (!point) return CKR_DATA_INVALID;
  const ObjectRecord* pub = list_.First(KeyTemplate(CKO_PUBLIC_KEY, id));
  const Bytes* pubValue = pub ? pub->Get(CKA_VALUE) : nullptr;
  if (!pubValue || *pubValue != keystore::PublicBlob(*point)) return CKR_DATA_INVALID;
  keystore::KeyPair pair;
  if (CK_RV rv = PairedKey(list_, id, *point, &pair); rv != CKR_OK) return rv;
  auto record = ctx.store.ReadRecord(ctx.folderName);
  CK_RV rv =
      record ? keystore::ImportCertificate(ctx.CertDir(), record->userPin.view(), sign, der, pair)
             : CKR_DEVICE_ERROR;
  base::Wipe(pair.d.data(), pair.d.size());
  return rv;
}

CK_RV SlotObjects::ImportEnvelopedKey(const DeviceContext& ctx,
                                      const std::vector<Attribute>& tmpl) {
  const std::string signId = SignId(ctx.folderName);
  const ObjectRecord* pub = list_.First(KeyTemplate(CKO_PUBLIC_KEY, signId));
  if (!pub || !list_.First(KeyTemplate(CKO_PRIVATE_KEY, signId))) return CKR_DATA_INVALID;
  const Bytes* value = FindIn(tmpl, CKA_VALUE);
  if (!value || value->empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
  const Bytes* pubValue = pub->Get(CKA_VALUE);
  auto point = pubValue ? keystore::ReadPublicBlob(*pubValue) : std::nullopt;
  if (!point) return CKR_DATA_INVALID;
  keystore::KeyPair signKey;
  if (CK_RV rv = PairedKey(list_, signId, *point, &signKey); rv != CKR_OK) return rv;
  auto blob = keystore::ReadEnvelopedBlob(*value);
  auto pair = blob ? keystore::OpenEnvelopedKey(*blob, signKey) : std::nullopt;
  base::Wipe(signKey.d.data(), signKey.d.size());
  if (!pair) return CKR_ATTRIBUTE_VALUE_INVALID;
  const std::string encId = EncId(ctx.folderName);
  AddKey(CKO_PUBLIC_KEY, encId, keystore::PublicBlob(pair->pub));
  AddKey(CKO_PRIVATE_KEY, encId, keystore::PrivateBlob(pair->d));
  base::Wipe(pair->d.data(), pair->d.size());
  return CKR_OK;
}

}  // namespace p11::objects
