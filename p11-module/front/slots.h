#pragma once
// The slot table: 16 slots, each holding at most one soft device of the store, its token
// record and its session table. Session handles name their slot: slot id × 1024 + the index
// in the slot's table, so valid handles lie in 1024..17407.

#include <p11-kit/pkcs11.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "p11-module/front/module_log.h"
#include "p11-module/mech/operations.h"
#include "p11-module/objects/slot_objects.h"
#include "p11-module/store/soft_device_store.h"

namespace p11::front {

inline constexpr CK_SLOT_ID kSlotCount = 16;
inline constexpr CK_ULONG kSessionsPerSlot = 1024;

struct SessionRecord {
  CK_SLOT_ID slotId = 0;
  CK_FLAGS flags = 0;           // as given to C_OpenSession
  void* application = nullptr;  // kept, never used
  CK_NOTIFY notify = nullptr;   // kept, never called
  CK_STATE state = CKS_RW_PUBLIC_SESSION;
  objects::FindState find;
  mech::SessionOperations ops;
};

struct SlotRecord {
  bool occupied = false;
  std::string folderName;
  std::string path;
  CK_TOKEN_INFO token{};
  objects::SlotObjects objects;
  std::array<std::unique_ptr<SessionRecord>, kSessionsPerSlot> sessions;

  CK_ULONG SessionCount() const;
  // The state of the first open session, or the public state when there is none.
  CK_STATE FirstState() const;
  void SetAllStates(CK_STATE state);
  void CloseAllSessions();
  // Sessions end; the device and its objects leave the slot.
  void Clear();
};

// The token record of a device: a fixed label, a blank serial, the PIN lengths, and the try
// counter in ulFreePrivateMemory with the flags it implies.
void FillTokenInfo(CK_TOKEN_INFO& token, const store::DeviceInfoRecord& record);
void SetTokenTries(CK_TOKEN_INFO& token, uint32_t tries);

class SlotManager {
 public:
  // The slot of an id, or null outside 1..16.
  SlotRecord* Slot(CK_SLOT_ID id);
  void ReleaseAll();

  // Puts the store's devices into the slots. A rebuild empties every slot first; otherwise the
  // slots of devices still present keep their sessions, vanished devices free theirs, and new
  // ones take the first free slots.
  void Scan(const store::SoftDeviceStore& store, ModuleLog& log, bool rebuild);
  std::vector<CK_SLOT_ID> OccupiedIds() const;

  CK_RV OpenSession(CK_SLOT_ID id, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE* handle);
  struct Found {
    SlotRecord* slot = nullptr;
    SessionRecord* session = nullptr;
  };
  CK_RV FindSession(CK_SESSION_HANDLE handle, Found* found);
  CK_RV CloseSession(CK_SESSION_HANDLE handle);

 private:
  std::array<SlotRecord, kSlotCount> slots_;
};

}  // namespace p11::front
