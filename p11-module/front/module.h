#pragma once
// The module's state and the work of its slot, token, session and login entry points. One
// object per process, made when the library is loaded; the exported functions call it under
// one lock (entry.cpp).

#include <p11-kit/pkcs11.h>

#include <functional>
#include <memory>

#include "p11-module/front/module_log.h"
#include "p11-module/front/settings.h"
#include "p11-module/front/slots.h"
#include "p11-module/mech/operations.h"
#include "p11-module/skf/back_end.h"
#include "p11-module/store/soft_device_store.h"

namespace p11::front {

// What C_CreateSoftDevice answers on any failure.
inline constexpr CK_RV kCreateFailed = 0x80004005UL;

class Module {
 public:
  // Library load: settings, store path, the log with its header.
  Module();
  // Library unload: the last log line.
  ~Module();

  CK_RV Initialize(CK_VOID_PTR args);
  CK_RV Finalize(CK_VOID_PTR reserved);
  CK_RV GetInfo(CK_INFO_PTR info);

  CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
  CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info);
  CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info);
  CK_RV GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
  CK_RV InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label);

  CK_RV OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR handle);
  CK_RV CloseSession(CK_SESSION_HANDLE handle);
  CK_RV CloseAllSessions(CK_SLOT_ID id);
  CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info);

  CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen);
  CK_RV Logout(CK_SESSION_HANDLE handle);
  CK_RV InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen);
  CK_RV SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
               CK_UTF8CHAR_PTR newPin, CK_ULONG newLen);

  CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
  CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                    CK_ULONG_PTR count);
  CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle);
  CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                          CK_ULONG count);
  CK_RV GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
  CK_RV SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                          CK_ULONG count);
  CK_RV CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object);
  CK_RV DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object);
  CK_RV GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTmpl,
                        CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv);

  // A cryptographic operation on a session of a token, with its slot's objects.
  CK_RV Crypto(CK_SESSION_HANDLE handle, const std::function<CK_RV(mech::Context)>& f);

  CK_RV CreateSoftDevice(char* name, CK_ULONG* length);
  CK_RV RemoveEmptySoftDevice();

  ModuleLog& log() { return log_; }

 private:
  void ReadSettings();
  // A session of a slot that holds a device.
  CK_RV FindTokenSession(CK_SESSION_HANDLE handle, SlotManager::Found* found);
  // Runs f(slot objects, device context, session) on the session's token.
  template <class F>
  CK_RV OnObjects(CK_SESSION_HANDLE handle, F&& f);

  ModuleSettings settings_;
  std::unique_ptr<store::SoftDeviceStore> store_;
  SlotManager slots_;
  ModuleLog log_;
  skf::BackEnd skf_{[this](const std::string& line) { log_.Write("%s", line.c_str()); }};
  bool initialized_ = false;
};

}  // namespace p11::front
