#include "p11-module/front/slots.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace p11::front {
namespace {

void Pad(CK_UTF8CHAR* field, size_t width, std::string_view text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

CK_ULONG SlotRecord::SessionCount() const {
  return static_cast<CK_ULONG>(
      std::count_if(sessions.begin(), sessions.end(), [](const auto& s) { return s != nullptr; }));
}

CK_STATE SlotRecord::FirstState() const {
  for (const auto& s : sessions) {
    if (s) return s->state;
  }
  return CKS_RW_PUBLIC_SESSION;
}

void SlotRecord::SetAllStates(CK_STATE state) {
  for (auto& s : sessions) {
    if (s) s->state = state;
  }
}

void SlotRecord::CloseAllSessions() {
  for (auto& s : sessions) s.reset();
}

void SlotRecord::Clear() {
  CloseAllSessions();
  occupied = false;
  objects.Clear();
  folderName.clear();
  path.clear();
  token = CK_TOKEN_INFO{};
}

void SetTokenTries(CK_TOKEN_INFO& token, uint32_t tries) {
  token.ulFreePrivateMemory = tries;
  token.flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
  if (tries == 0) {
    token.flags |= CKF_USER_PIN_LOCKED;
  } else if (tries < store::kMaxTries) {
    token.flags |= CKF_USER_PIN_COUNT_LOW;
    if (tries == 1) token.flags |= CKF_USER_PIN_FINAL_TRY;
  }
}

void FillTokenInfo(CK_TOKEN_INFO& token, const store::DeviceInfoRecord& record) {
  token = CK_TOKEN_INFO{};
  // The record keeps the label in GBK; clients read the token's label as UTF-8.
  Pad(token.label, sizeof token.label, store::kDeviceLabelUtf8);
  Pad(token.manufacturerID, sizeof token.manufacturerID, "zavro");
  Pad(token.model, sizeof token.model, "");
  Pad(token.serialNumber, sizeof token.serialNumber, "");
  // Standard clients refuse to log in to (and so to sign on) a token that does not say it is
  // initialised and wants a login.
  token.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
  token.ulMaxSessionCount = token.ulMaxRwSessionCount = 16;
  token.ulMaxPinLen = store::kMaxPinLen;
  token.ulMinPinLen = store::kMinPinLen;
  SetTokenTries(token, record.tries);
}

SlotRecord* SlotManager::Slot(CK_SLOT_ID id) {
  if (id < 1 || id > kSlotCount) return nullptr;
  return &slots_[id - 1];
}

void SlotManager::ReleaseAll() {
  for (auto& s : slots_) s.Clear();
}

void SlotManager::Scan(const store::SoftDeviceStore& store, ModuleLog& log, bool rebuild) {
  if (rebuild) ReleaseAll();
  const std::vector<std::string> devices = store.ListDevices();
  std::set<std::string> held;
  for (auto& s : slots_) {
    if (!s.occupied) continue;
    if (std::binary_search(devices.begin(), devices.end(), s.folderName)) {
      held.insert(s.folderName);
    } else {
      s.Clear();
    }
  }
  for (const auto& name : devices) {
    if (held.count(name)) continue;
    auto free = std::find_if(slots_.begin(), slots_.end(), [](auto& s) { return !s.occupied; });
    if (free == slots_.end()) {
      log.Write("AddToSlotMgr: RET: %d", 5);
      continue;
    }
    auto record = store.ReadRecord(name);
    if (!record) continue;  // gone since the listing
    // Sessions opened on the empty slot did not belong to this device.
    free->CloseAllSessions();
    free->occupied = true;
    free->folderName = name;
    free->path = store.DevicePath(name);
    FillTokenInfo(free->token, *record);
    free->objects.Build(store, name);
    log.Write("AddToSlotMgr: RET: %d", 0);
  }
}

std::vector<CK_SLOT_ID> SlotManager::OccupiedIds() const {
  std::vector<CK_SLOT_ID> ids;
  for (CK_SLOT_ID i = 0; i < kSlotCount; ++i) {
    if (slots_[i].occupied) ids.push_back(i + 1);
  }
  return ids;
}

CK_RV SlotManager::OpenSession(CK_SLOT_ID id, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                               CK_SESSION_HANDLE* handle) {
  SlotRecord* slot = Slot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  auto free = std::find(slot->sessions.begin(), slot->sessions.end(), nullptr);
  if (free == slot->sessions.end()) return CKR_SESSION_COUNT;
  auto s = std::make_unique<SessionRecord>();
  s->slotId = id;
  s->flags = flags;
  s->application = application;
  s->notify = notify;
  s->state = slot->FirstState();
  *free = std::move(s);
  *handle = id * kSessionsPerSlot + static_cast<CK_ULONG>(free - slot->sessions.begin());
  return CKR_OK;
}

CK_RV SlotManager::FindSession(CK_SESSION_HANDLE handle, Found* found) {
  if (handle < kSessionsPerSlot || handle >= (kSlotCount + 1) * kSessionsPerSlot)
    return CKR_SESSION_HANDLE_INVALID;
  SlotRecord* slot = Slot(handle / kSessionsPerSlot);
  auto& entry = slot->sessions[handle % kSessionsPerSlot];
  if (!entry) return CKR_SESSION_HANDLE_INVALID;
  found->slot = slot;
  found->session = entry.get();
  return CKR_OK;
}

CK_RV SlotManager::CloseSession(CK_SESSION_HANDLE handle) {
  Found f;
  if (CK_RV rv = FindSession(handle, &f); rv != CKR_OK) return rv;
  f.slot->sessions[handle % kSessionsPerSlot].reset();
  return CKR_OK;
}

}  // namespace p11::front
