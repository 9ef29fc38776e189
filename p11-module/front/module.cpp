#include "p11-module/front/module.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "p11-module/mech/mechanisms.h"

namespace p11::front {
namespace {

void Pad(CK_UTF8CHAR* field, size_t width, std::string_view text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string_view Pin(CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  return {reinterpret_cast<const char*>(pin), static_cast<size_t>(len)};
}

bool PinLenInRange(const CK_TOKEN_INFO& token, CK_ULONG len) {
  return len >= token.ulMinPinLen && len <= token.ulMaxPinLen;
}

}  // namespace

Module::Module() {
  ReadSettings();
  log_.Open(settings_.logFile);
  log_.WriteHeader();
  log_.Write("Load ZavroRI2V11.so");
}

Module::~Module() {
  skf_.Stop();
  slots_.ReleaseAll();
  log_.Write("Unload ZavroRI2V11.so");
  log_.Close();
}

void Module::ReadSettings() {
  settings_ = ReadModuleSettings();
  store_ = std::make_unique<store::SoftDeviceStore>(settings_.store);
}

CK_RV Module::Initialize(CK_VOID_PTR) {
  // Every entry point runs under the module's own lock, so the caller's locking choice in
  // CK_C_INITIALIZE_ARGS is accepted as it is. A second call starts afresh.
  ReadSettings();
  slots_.ReleaseAll();
  store_->RemoveEmptyDevices();
  slots_.Scan(*store_, log_, true);
  initialized_ = true;
  return CKR_OK;
}

CK_RV Module::Finalize(CK_VOID_PTR) {
  skf_.Stop();
  slots_.ReleaseAll();
  initialized_ = false;
  return CKR_OK;
}

CK_RV Module::GetInfo(CK_INFO_PTR info) {
  if (!info) return CKR_ARGUMENTS_BAD;
  *info = CK_INFO{};
  info->cryptokiVersion = {2, 20};
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Zavro");
  info->flags = 0;
  Pad(info->libraryDescription, sizeof info->libraryDescription, "Zavro ri2v11 module.");
  info->libraryVersion = {1, 0};
  return CKR_OK;
}

CK_RV Module::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  slots_.Scan(*store_, log_, false);
  std::vector<CK_SLOT_ID> ids;
  if (tokenPresent) {
    ids = slots_.OccupiedIds();
  } else {
    for (CK_SLOT_ID i = 1; i <= kSlotCount; ++i) ids.push_back(i);
  }
  if (list) {
    if (*count < ids.size()) {
      *count = ids.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
  }
  *count = ids.size();
  return CKR_OK;
}

CK_RV Module::GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  SlotRecord* slot = slots_.Slot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!info) return CKR_ARGUMENTS_BAD;
  *info = CK_SLOT_INFO{};
  char text[80];
  std::snprintf(text, sizeof text, "Zavro ri2v11 slot %d", static_cast<int>(id));
  Pad(info->slotDescription, sizeof info->slotDescription, text);
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Zavro");
  info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->occupied ? CKF_TOKEN_PRESENT : 0);
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV Module::GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  SlotRecord* slot = slots_.Slot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->occupied) return CKR_TOKEN_NOT_PRESENT;
  if (!info) return CKR_ARGUMENTS_BAD;
  // Another process may have spent or restored tries since.
  if (auto record = store_->ReadRecord(slot->folderName)) SetTokenTries(slot->token, record->tries);
  slot->token.ulSessionCount = slot->token.ulRwSessionCount = slot->SessionCount();
  *info = slot->token;
  return CKR_OK;
}

CK_RV Module::GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  if (!slots_.Slot(id)) return CKR_SLOT_ID_INVALID;
  // Soft devices offer no symmetric mechanisms of a key: their capability mask is empty.
  return mech::MechanismList(0, list, count);
}

CK_RV Module::InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  SlotRecord* slot = slots_.Slot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->occupied) return CKR_DEVICE_ERROR;
  auto record = store_->ReadRecord(slot->folderName);
  if (!record) return CKR_DEVICE_ERROR;
  FillTokenInfo(slot->token, *record);
  return CKR_OK;
}

CK_RV Module::OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                          CK_SESSION_HANDLE_PTR handle) {
  if (!slots_.Slot(id)) return CKR_SLOT_ID_INVALID;
  if (!handle) return CKR_ARGUMENTS_BAD;
  return slots_.OpenSession(id, flags, application, notify, handle);
}

CK_RV Module::CloseSession(CK_SESSION_HANDLE handle) { return slots_.CloseSession(handle); }

CK_RV Module::CloseAllSessions(CK_SLOT_ID id) {
  SlotRecord* slot = slots_.Slot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  slot->CloseAllSessions();
  return CKR_OK;
}

CK_RV Module::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
  SlotManager::Found f;
  if (CK_RV rv = slots_.FindSession(handle, &f); rv != CKR_OK) return rv;
  if (!info) return CKR_ARGUMENTS_BAD;
  *info = CK_SESSION_INFO{};
  info->slotID = f.session->slotId;
  info->state = f.session->state;
  info->flags = f.session->flags;
  info->ulDeviceError = 0;
  return CKR_OK;
}

CK_RV Module::FindTokenSession(CK_SESSION_HANDLE handle, SlotManager::Found* found) {
  if (CK_RV rv = slots_.FindSession(handle, found); rv != CKR_OK) return rv;
  return found->slot->occupied ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

CK_RV Module::Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                    CK_ULONG pinLen) {
  if (user != CKU_SO && user != CKU_USER && user != CKU_CONTEXT_SPECIFIC)
    return CKR_USER_TYPE_INVALID;
  SlotManager::Found f;
  if (CK_RV rv = FindTokenSession(handle, &f); rv != CKR_OK) return rv;
  if (f.session->state == CKS_RW_USER_FUNCTIONS || f.session->state == CKS_RW_SO_FUNCTIONS)
    return CKR_USER_ALREADY_LOGGED_IN;
  if (!pin && pinLen > 0) return CKR_ARGUMENTS_BAD;
  if (user == CKU_SO) {
    CK_RV rv = store_->VerifySoPin(f.slot->folderName, Pin(pin, pinLen));
    if (rv == CKR_OK) f.session->state = CKS_RW_SO_FUNCTIONS;
    return rv;
  }
  if (!PinLenInRange(f.slot->token, pinLen)) return CKR_PIN_LEN_RANGE;
  store::PinOutcome out = store_->VerifyUserPin(f.slot->folderName, Pin(pin, pinLen));
  if (out.tries) SetTokenTries(f.slot->token, *out.tries);
  if (out.rv != CKR_OK) return out.rv;
  objects::DeviceContext ctx{*store_, f.slot->folderName, CKS_RW_USER_FUNCTIONS};
  if (CK_RV rv = f.slot->objects.LoadPrivateValues(ctx); rv != CKR_OK) return rv;
  f.slot->SetAllStates(CKS_RW_USER_FUNCTIONS);
  return CKR_OK;
}

CK_RV Module::Logout(CK_SESSION_HANDLE handle) {
  SlotManager::Found f;
  if (CK_RV rv = FindTokenSession(handle, &f); rv != CKR_OK) return rv;
  if (f.session->state != CKS_RW_USER_FUNCTIONS && f.session->state != CKS_RW_SO_FUNCTIONS)
    return CKR_USER_NOT_LOGGED_IN;
  f.slot->objects.ClearPrivateValues();
  f.slot->SetAllStates(CKS_RW_PUBLIC_SESSION);
  return CKR_OK;
}

CK_RV Module::InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  SlotManager::Found f;
  if (CK_RV rv = FindTokenSession(handle, &f); rv != CKR_OK) return rv;
  if (f.session->state != CKS_RW_SO_FUNCTIONS) return CKR_USER_TYPE_INVALID;
  const CK_TOKEN_INFO& token = f.slot->token;
  if (!PinLenInRange(token, pinLen)) {
    log_.Write("ulPinLen:%d", static_cast<int>(pinLen));
    log_.Write("pSlot->token.tokenInfo.ulMinPinLen:%d", static_cast<int>(token.ulMinPinLen));
    log_.Write("pSlot->token.tokenInfo.ulMaxPinLen:%d", static_cast<int>(token.ulMaxPinLen));
    return CKR_PIN_LEN_RANGE;
  }
  if (!pin) return CKR_ARGUMENTS_BAD;
  store::PinOutcome out = store_->InitUserPin(f.slot->folderName, Pin(pin, pinLen));
  if (out.tries) SetTokenTries(f.slot->token, *out.tries);
  return out.rv;
}

CK_RV Module::SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
                     CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
  SlotManager::Found f;
  if (CK_RV rv = FindTokenSession(handle, &f); rv != CKR_OK) return rv;
  if (!PinLenInRange(f.slot->token, oldLen) || !PinLenInRange(f.slot->token, newLen))
    return CKR_PIN_LEN_RANGE;
  if (!oldPin || !newPin) return CKR_ARGUMENTS_BAD;
  // An SO session changes the SO PIN, as the standard has it; any other the user PIN.
  if (f.session->state == CKS_RW_SO_FUNCTIONS)
    return store_->ChangeSoPin(f.slot->folderName, Pin(oldPin, oldLen), Pin(newPin, newLen));
  store::PinOutcome out =
      store_->ChangeUserPin(f.slot->folderName, Pin(oldPin, oldLen), Pin(newPin, newLen));
  if (out.tries) SetTokenTries(f.slot->token, *out.tries);
  return out.rv;
}

template <class F>
CK_RV Module::OnObjects(CK_SESSION_HANDLE handle, F&& f) {
  SlotManager::Found found;
  if (CK_RV rv = FindTokenSession(handle, &found); rv != CKR_OK) return rv;
  objects::DeviceContext ctx{*store_, found.slot->folderName, found.session->state};
  return f(found.slot->objects, ctx, *found.session);
}

CK_RV Module::FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto&, SessionRecord& s) {
    return o.FindInit(s.find, tmpl, count);
  });
}

CK_RV Module::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR found, CK_ULONG max,
                          CK_ULONG_PTR count) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto&, SessionRecord& s) {
    return o.Find(s.find, s.state, found, max, count);
  });
}

CK_RV Module::FindObjectsFinal(CK_SESSION_HANDLE handle) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto&, SessionRecord& s) {
    return o.FindFinal(s.find);
  });
}

CK_RV Module::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto& ctx, SessionRecord&) {
    return o.GetAttributeValue(ctx, object, tmpl, count);
  });
}

CK_RV Module::GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto&, SessionRecord&) {
    return o.GetObjectSize(object, size);
  });
}

CK_RV Module::SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto& ctx, SessionRecord&) {
    return o.SetAttributeValue(ctx, object, tmpl, count);
  });
}

CK_RV Module::CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                           CK_OBJECT_HANDLE_PTR object) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto& ctx, SessionRecord&) {
    return o.CreateObject(ctx, tmpl, count, object);
  });
}

CK_RV Module::DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto& ctx, SessionRecord&) {
    return o.DestroyObject(ctx, object);
  });
}

CK_RV Module::GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                              CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount,
                              CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount,
                              CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
  return OnObjects(handle, [&](objects::SlotObjects& o, auto& ctx, SessionRecord&) {
    return o.GenerateKeyPair(ctx, mechanism, pubTmpl, pubCount, privTmpl, privCount, pub, priv);
  });
}

CK_RV Module::Crypto(CK_SESSION_HANDLE handle, const std::function<CK_RV(mech::Context)>& f) {
  SlotManager::Found found;
  if (CK_RV rv = FindTokenSession(handle, &found); rv != CKR_OK) return rv;
  return f(mech::Context{found.slot->objects.list(), skf_, found.session->ops,
                         found.session->state == CKS_RW_USER_FUNCTIONS});
}

CK_RV Module::CreateSoftDevice(char* name, CK_ULONG* length) {
  if (!name || !length) return kCreateFailed;
  auto made = store_->CreateDevice();
  if (!made) return kCreateFailed;
  std::memcpy(name, made->c_str(), made->size() + 1);
  *length = made->size();
  return CKR_OK;
}

CK_RV Module::RemoveEmptySoftDevice() {
  store_->RemoveEmptyDevices();
  return CKR_OK;
}

}  // namespace p11::front
