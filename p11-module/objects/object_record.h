#pragma once
// The objects of a slot: each a handle and a list of attributes (type, owned value) that
// starts with CKA_CLASS; a slot's list hands out handles 1, 2, 3, ... in creation order.

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p11::objects {

using Bytes = std::vector<uint8_t>;

struct Attribute {
  CK_ATTRIBUTE_TYPE type = 0;
  Bytes value;
};

// A copy of a caller's template; ARGUMENTS_BAD when a value pointer is missing.
CK_RV CopyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, std::vector<Attribute>* out);

// The number an attribute value holds (a CK_ULONG, or 4 bytes), none for other lengths.
std::optional<CK_ULONG> UlongOf(const Bytes& v);
Bytes UlongBytes(CK_ULONG v);
Bytes TextBytes(std::string_view s);
inline Bytes BoolBytes(bool b) { return {static_cast<uint8_t>(b ? CK_TRUE : CK_FALSE)}; }

class ObjectRecord {
 public:
  ObjectRecord(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS cls);
  ~ObjectRecord();
  ObjectRecord(const ObjectRecord&) = delete;
  ObjectRecord& operator=(const ObjectRecord&) = delete;

  CK_OBJECT_HANDLE handle() const { return handle_; }
  // The class; ULONG_MAX when its attribute is gone or unreadable.
  CK_OBJECT_CLASS Class() const;
  const Bytes* Get(CK_ATTRIBUTE_TYPE type) const;
  // Replaces the value of an attribute that exists, else appends it.
  void Set(CK_ATTRIBUTE_TYPE type, Bytes value);
  void Erase(CK_ATTRIBUTE_TYPE type);
  // Whether a boolean attribute is present and true.
  bool IsTrue(CK_ATTRIBUTE_TYPE type) const;
  // Every template attribute present with the same bytes.
  bool Matches(const std::vector<Attribute>& tmpl) const;
  std::string Text(CK_ATTRIBUTE_TYPE type) const;

  // A private key that the device's key store fills at login and that a logout empties.
  bool storeKey = false;

 private:
  CK_OBJECT_HANDLE handle_;
  std::vector<Attribute> attrs_;
};

class ObjectList {
 public:
  ObjectRecord& Add(CK_OBJECT_CLASS cls);
  ObjectRecord* Find(CK_OBJECT_HANDLE handle);
  const ObjectRecord* Find(CK_OBJECT_HANDLE handle) const;
  void Remove(CK_OBJECT_HANDLE handle);
  void Clear();
  bool empty() const { return objects_.empty(); }
  const std::vector<std::unique_ptr<ObjectRecord>>& all() const { return objects_; }
  // The first object that matches, or null.
  ObjectRecord* First(const std::vector<Attribute>& tmpl);

 private:
  std::vector<std::unique_ptr<ObjectRecord>> objects_;
  // Never reused within the slot's life: a destroyed object's handle names nothing.
  CK_OBJECT_HANDLE last_ = 0;
};

}  // namespace p11::objects
