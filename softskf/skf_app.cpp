// PINs, applications and files.
#include <algorithm>

#include "softskf/exports.h"
#include "softskf/session.h"

using namespace softskf;

namespace {

constexpr size_t kMaxApps = 8;

ULONG CheckPinText(const char* pin) {
  if (pin == nullptr) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(pin);
  return n < kMinPinLen || n > kMaxPinLen ? SAR_PIN_LEN_RANGE : SAR_OK;
}

PinState* PinOf(AppEntry& app, ULONG type) {
  if (type == ADMIN_TYPE) return &app.adminPin;
  if (type == USER_TYPE) return &app.userPin;
  return nullptr;
}

void SetLogin(LoginState& login, ULONG type, bool on) {
  (type == ADMIN_TYPE ? login.admin : login.user) = on;
}

// Checks a PIN against its counter, counting a wrong one down and saving the counter.
ULONG CheckPin(Access& a, PinState& pin, ULONG type, const char* text, ULONG* retry) {
  auto report = [&](ULONG n) {
    if (retry != nullptr) *retry = n;
  };
  if (pin.remain == 0) {
    report(0);
    return SAR_PIN_LOCKED;
  }
  if (ULONG rv = CheckPinText(text)) {
    report(pin.remain);
    return rv;
  }
  if (PinMatches(pin, text)) {
    bool changed = pin.remain != pin.maxRetry;
    pin.remain = pin.maxRetry;
    if (changed) {
      if (ULONG rv = a.Save()) return rv;
    }
    SetLogin(*a.login, type, true);
    report(pin.remain);
    return SAR_OK;
  }
  pin.remain--;
  SetLogin(*a.login, type, false);
  report(pin.remain);
  if (ULONG rv = a.Save()) return rv;
  return SAR_PIN_INCORRECT;
}

std::vector<std::string> NamesOf(const auto& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  return names;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                           ULONG* pulRetryCount) {
  SKF_ENTER(("hApp", hApplication)("type", ulPINType));
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    PinState* pin = PinOf(*a.app, ulPINType);
    if (pin == nullptr) return SAR_USER_TYPE_INVALID;
    return CheckPin(a, *pin, ulPINType, szPIN, pulRetryCount);
  });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                           LPSTR szNewPin, ULONG* pulRetryCount) {
  SKF_ENTER(("hApp", hApplication)("type", ulPINType));
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    PinState* pin = PinOf(*a.app, ulPINType);
    if (pin == nullptr) return SAR_USER_TYPE_INVALID;
    if (ULONG rv = CheckPinText(szNewPin)) return rv;
    if (ULONG rv = CheckPin(a, *pin, ulPINType, szOldPin, pulRetryCount)) return rv;
    PinState fresh = MakePin(szNewPin, pin->maxRetry);
    fresh.isDefault = false;
    *pin = fresh;
    return a.Save();
  });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  SKF_ENTER(("hApp", hApplication)("type", ulPINType));
  return Guard([&]() -> ULONG {
    if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    PinState* pin = PinOf(*a.app, ulPINType);
    if (pin == nullptr) return SAR_USER_TYPE_INVALID;
    *pulMaxRetryCount = pin->maxRetry;
    *pulRemainRetryCount = pin->remain;
    *pbDefaultPin = pin->isDefault ? TRUE : FALSE;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                            ULONG* pulRetryCount) {
  SKF_ENTER(("hApp", hApplication));
  return Guard([&]() -> ULONG {
#ifdef SOFTSKF_UNBLOCK_CHALLENGE
    if (szAdminPIN == nullptr) return UnblockChallenge(hApplication, szNewUserPIN, pulRetryCount);
    if (szNewUserPIN == nullptr) return UnblockByCode(hApplication, szAdminPIN);
#endif
    if (szAdminPIN == nullptr || szNewUserPIN == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    if (ULONG rv = CheckPinText(szNewUserPIN)) return rv;
    if (ULONG rv = CheckPin(a, a.app->adminPin, ADMIN_TYPE, szAdminPIN, pulRetryCount)) return rv;
    PinState fresh = MakePin(szNewUserPIN, a.app->userPin.maxRetry);
    fresh.isDefault = false;
    a.app->userPin = fresh;
    return a.Save();
  });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
  SKF_ENTER(("hApp", hApplication));
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    *a.login = LoginState{};
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                   DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                   DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
  SKF_ENTER(("hDev", hDev)("name", szAppName)("adminRetry", dwAdminPinRetryCount)(
      "userRetry", dwUserPinRetryCount)("rights", dwCreateFileRights));
  return Guard([&]() -> ULONG {
    if (phApplication == nullptr) return SAR_INVALIDPARAMERR;
    *phApplication = nullptr;
    if (ULONG rv = CheckName(szAppName, kMaxAppName)) return rv;
    if (ULONG rv = CheckPinText(szAdminPin)) return rv;
    if (ULONG rv = CheckPinText(szUserPin)) return rv;
    if (dwAdminPinRetryCount == 0 || dwAdminPinRetryCount > 255 || dwUserPinRetryCount == 0 ||
        dwUserPinRetryCount > 255) {
      return SAR_INVALIDPARAMERR;
    }
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    if (!a.handle.devAuthed) return SAR_USER_NOT_LOGGED_IN;
    if (a.data().FindApp(szAppName) != nullptr) return SAR_APPLICATION_EXISTS;
    if (a.data().apps.size() >= kMaxApps) return SAR_NO_ROOM;
    AppEntry app;
    app.name = szAppName;
    app.adminPin = MakePin(szAdminPin, dwAdminPinRetryCount);
    app.userPin = MakePin(szUserPin, dwUserPinRetryCount);
    app.createFileRights = dwCreateFileRights;
    a.data().apps.push_back(std::move(app));
    a.dev->logins.erase(szAppName);
    if (ULONG rv = a.Save()) return rv;
    Handle h = a.handle;
    h.type = HandleType::App;
    h.app = szAppName;
    *phApplication = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  SKF_ENTER(("hDev", hDev)("size", pulSize != nullptr ? *pulSize : 0));
  SKF_CANNED_BYTES(szAppName, pulSize);
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    return PutNameList(NamesOf(a.data().apps), szAppName, pulSize);
  });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  SKF_ENTER(("hDev", hDev)("name", szAppName));
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szAppName, kMaxAppName)) return rv;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    if (!a.handle.devAuthed) return SAR_USER_NOT_LOGGED_IN;
    auto& apps = a.data().apps;
    auto it = std::find_if(apps.begin(), apps.end(), [&](auto& x) { return x.name == szAppName; });
    if (it == apps.end()) return SAR_APPLICATION_NOT_EXISTS;
    apps.erase(it);
    a.dev->logins.erase(szAppName);
    return a.Save();
  });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  SKF_ENTER(("hDev", hDev)("name", szAppName));
  return Guard([&]() -> ULONG {
    if (phApplication == nullptr) return SAR_INVALIDPARAMERR;
    *phApplication = nullptr;
    if (ULONG rv = CheckName(szAppName, kMaxAppName)) return rv;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    if (a.data().FindApp(szAppName) == nullptr) return SAR_APPLICATION_NOT_EXISTS;
    Handle h = a.handle;
    h.type = HandleType::App;
    h.app = szAppName;
    *phApplication = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  SKF_ENTER(("hApp", hApplication));
  return Guard([&]() -> ULONG {
    return CloseHandleOf(hApplication, HandleType::App) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                            ULONG ulReadRights, ULONG ulWriteRights) {
  SKF_ENTER(("hApp", hApplication)("name", szFileName)("size", ulFileSize)("read", ulReadRights)(
      "write", ulWriteRights));
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szFileName, kMaxFileName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    if (ULONG rv = CheckRight(a.app->createFileRights, *a.login)) return rv;
    if (a.app->FindFile(szFileName) != nullptr) return SAR_FILE_ALREADY_EXIST;
    const DeviceData& d = a.data();
    if (static_cast<uint64_t>(d.UsedSpace()) + ulFileSize > d.totalSpace) return SAR_NO_ROOM;
    a.app->files.push_back({szFileName, ulReadRights, ulWriteRights, Bytes(ulFileSize, 0)});
    return a.Save();
  });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  SKF_ENTER(("hApp", hApplication)("name", szFileName));
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szFileName, kMaxFileName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    FileEntry* f = a.app->FindFile(szFileName);
    if (f == nullptr) return SAR_FILEERR;
    if (ULONG rv = CheckRight(f->writeRights, *a.login)) return rv;
    auto& files = a.app->files;
    files.erase(files.begin() + (f - files.data()));
    return a.Save();
  });
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  SKF_ENTER(("hApp", hApplication)("size", pulSize != nullptr ? *pulSize : 0));
  SKF_CANNED_BYTES(szFileList, pulSize);
  return Guard([&]() -> ULONG {
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    return PutNameList(NamesOf(a.app->files), szFileList, pulSize);
  });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                             FILEATTRIBUTE* pFileInfo) {
  SKF_ENTER(("hApp", hApplication)("name", szFileName));
  SKF_CANNED_RECORD(pFileInfo);
  return Guard([&]() -> ULONG {
    if (pFileInfo == nullptr) return SAR_INVALIDPARAMERR;
    if (ULONG rv = CheckName(szFileName, kMaxFileName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    FileEntry* f = a.app->FindFile(szFileName);
    if (f == nullptr) return SAR_FILEERR;
    std::memset(pFileInfo, 0, sizeof *pFileInfo);
    std::memcpy(pFileInfo->FileName, f->name.data(), f->name.size());
    pFileInfo->FileSize = static_cast<ULONG>(f->data.size());
    pFileInfo->ReadRights = f->readRights;
    pFileInfo->WriteRights = f->writeRights;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                          BYTE* pbOutData, ULONG* pulOutLen) {
  SKF_ENTER(("hApp", hApplication)("name", szFileName)("offset", ulOffset)("size", ulSize));
  SKF_CANNED_BYTES(pbOutData, pulOutLen);
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szFileName, kMaxFileName)) return rv;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    FileEntry* f = a.app->FindFile(szFileName);
    if (f == nullptr) return SAR_FILEERR;
    if (ULONG rv = CheckRight(f->readRights, *a.login)) return rv;
    if (ulOffset > f->data.size()) return SAR_INDATALENERR;
    size_t n = std::min<size_t>(ulSize, f->data.size() - ulOffset);
    Bytes part(f->data.begin() + ulOffset, f->data.begin() + ulOffset + n);
    return PutBytes(part, pbOutData, pulOutLen);
  });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                           BYTE* pbData, ULONG ulSize) {
  SKF_ENTER(("hApp", hApplication)("name", szFileName)("offset", ulOffset)("size", ulSize));
  return Guard([&]() -> ULONG {
    if (ULONG rv = CheckName(szFileName, kMaxFileName)) return rv;
    if (pbData == nullptr && ulSize > 0) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hApplication, HandleType::App, a)) return rv;
    FileEntry* f = a.app->FindFile(szFileName);
    if (f == nullptr) return SAR_FILEERR;
    if (ULONG rv = CheckRight(f->writeRights, *a.login)) return rv;
    if (static_cast<uint64_t>(ulOffset) + ulSize > f->data.size()) return SAR_INDATALENERR;
    if (ulSize > 0) std::memcpy(f->data.data() + ulOffset, pbData, ulSize);
    return a.Save();
  });
}

}  // extern "C"
