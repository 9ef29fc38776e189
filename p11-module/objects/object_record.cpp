#include "p11-module/objects/object_record.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "base/secret.h"

namespace p11::objects {
namespace {

// Values may be keys or private data: wiped when they go.
void Wipe(Bytes& v) {
  if (!v.empty()) base::Wipe(v.data(), v.size());
}

}  // namespace

CK_RV CopyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, std::vector<Attribute>* out) {
  out->clear();
  if (count > 0 && !tmpl) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = tmpl[i];
    if (a.ulValueLen > 0 && !a.pValue) return CKR_ARGUMENTS_BAD;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_VALUE_INVALID;
    const auto* p = static_cast<const uint8_t*>(a.pValue);
    out->push_back({a.type, a.ulValueLen ? Bytes(p, p + a.ulValueLen) : Bytes()});
  }
  return CKR_OK;
}

std::optional<CK_ULONG> UlongOf(const Bytes& v) {
  if (v.size() == sizeof(CK_ULONG)) {
    CK_ULONG out;
    std::memcpy(&out, v.data(), sizeof out);
    return out;
  }
  if (v.size() == 4) {
    uint32_t out;
    std::memcpy(&out, v.data(), sizeof out);
    return out;
  }
  return std::nullopt;
}

Bytes UlongBytes(CK_ULONG v) {
  Bytes out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

Bytes TextBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

ObjectRecord::ObjectRecord(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS cls) : handle_(handle) {
  attrs_.reserve(16);
  attrs_.push_back({CKA_CLASS, UlongBytes(cls)});
}

CK_OBJECT_CLASS ObjectRecord::Class() const {
  const Bytes* v = Get(CKA_CLASS);
  auto cls = v ? UlongOf(*v) : std::nullopt;
  return cls ? *cls : ULONG_MAX;
}

ObjectRecord::~ObjectRecord() {
  for (auto& a : attrs_) Wipe(a.value);
}

const Bytes* ObjectRecord::Get(CK_ATTRIBUTE_TYPE type) const {
  for (const auto& a : attrs_) {
    if (a.type == type) return &a.value;
  }
  return nullptr;
}

void ObjectRecord::Set(CK_ATTRIBUTE_TYPE type, Bytes value) {
  for (auto& a : attrs_) {
    if (a.type == type) {
      Wipe(a.value);
      a.value = std::move(value);
      return;
    }
  }
  attrs_.push_back({type, std::move(value)});
}

void ObjectRecord::Erase(CK_ATTRIBUTE_TYPE type) {
  std::erase_if(attrs_, [&](Attribute& a) {
    if (a.type != type) return false;
    Wipe(a.value);
    return true;
  });
}

bool ObjectRecord::IsTrue(CK_ATTRIBUTE_TYPE type) const {
  const Bytes* v = Get(type);
  return v && !v->empty() && (*v)[0] != CK_FALSE;
}

bool ObjectRecord::Matches(const std::vector<Attribute>& tmpl) const {
  return std::all_of(tmpl.begin(), tmpl.end(), [&](const Attribute& t) {
    const Bytes* v = Get(t.type);
    return v && *v == t.value;
  });
}

std::string ObjectRecord::Text(CK_ATTRIBUTE_TYPE type) const {
  const Bytes* v = Get(type);
  return v ? std::string(v->begin(), v->end()) : std::string();
}

ObjectRecord& ObjectList::Add(CK_OBJECT_CLASS cls) {
  if (objects_.capacity() == objects_.size()) objects_.reserve(objects_.size() + 128);
  objects_.push_back(std::make_unique<ObjectRecord>(++last_, cls));
  return *objects_.back();
}

ObjectRecord* ObjectList::Find(CK_OBJECT_HANDLE handle) {
  return const_cast<ObjectRecord*>(std::as_const(*this).Find(handle));
}

const ObjectRecord* ObjectList::Find(CK_OBJECT_HANDLE handle) const {
  for (const auto& o : objects_) {
    if (o->handle() == handle) return o.get();
  }
  return nullptr;
}

void ObjectList::Remove(CK_OBJECT_HANDLE handle) {
  std::erase_if(objects_, [&](const auto& o) { return o->handle() == handle; });
}

void ObjectList::Clear() {
  objects_.clear();
  last_ = 0;
}

ObjectRecord* ObjectList::First(const std::vector<Attribute>& tmpl) {
  for (auto& o : objects_) {
    if (o->Matches(tmpl)) return o.get();
  }
  return nullptr;
}

}  // namespace p11::objects
