// Devices, device authentication and random numbers.
#include <algorithm>

#include "softskf/exports.h"

using namespace softskf;

namespace {

constexpr ULONG kDevAuthLen = 16;

ULONG DeviceInfo(Access& a, DEVINFO& info) {
  std::memset(&info, 0, sizeof info);
  const DeviceData& d = a.data();
  info.Version = {1, 0};
  std::strncpy(info.Manufacturer, d.manufacturer.c_str(), sizeof info.Manufacturer - 1);
  std::strncpy(info.Issuer, d.issuer.c_str(), sizeof info.Issuer - 1);
  std::strncpy(info.Label, d.label.c_str(), sizeof info.Label - 1);
  std::strncpy(info.SerialNumber, d.serial.c_str(), sizeof info.SerialNumber - 1);
  info.HWVersion = {1, 0};
  info.FirmwareVersion = {1, 0};
  info.AlgSymCap = SGD_SM1_ECB | SGD_SM1_CBC | SGD_SM4_ECB | SGD_SM4_CBC;
  info.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
  info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  info.DevAuthAlgId = SGD_SM4_ECB;
  info.TotalSpace = d.totalSpace;
  info.FreeSpace = d.totalSpace - std::min(d.totalSpace, d.UsedSpace());
  info.MaxECCBufferSize = 1024;
  info.MaxBufferSize = 4096;
  return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  SKF_ENTER(("bPresent", bPresent)("size", pulSize != nullptr ? *pulSize : 0));
  SKF_CANNED_BYTES(szNameList, pulSize);
  return Guard([&] { return PutNameList(ListPresent(StoreRoot()), szNameList, pulSize); });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  SKF_ENTER(("name", szName));
  return Guard([&]() -> ULONG {
    if (phDev == nullptr || szName == nullptr) return SAR_INVALIDPARAMERR;
    *phDev = nullptr;
    Access a;
    if (ULONG rv = OpenByName(szName, a)) return rv;
    Handle h;
    h.type = HandleType::Dev;
    h.dev = szName;
    h.epoch = a.dev->epoch;
    *phDev = NewHandle(std::move(h));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
  SKF_ENTER(("hDev", hDev));
  return Guard([&]() -> ULONG {
    return CloseHandleOf(hDev, HandleType::Dev) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  SKF_ENTER(("name", szDevName));
  return Guard([&]() -> ULONG {
    if (szDevName == nullptr || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
    *pulDevState = IsPresent(StoreRoot(), szDevName) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  SKF_ENTER(("hDev", hDev)("label", szLabel));
  return Guard([&]() -> ULONG {
    if (szLabel == nullptr) return SAR_INVALIDPARAMERR;
    if (std::strlen(szLabel) > 31) return SAR_NAMELENERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    a.data().label = szLabel;
    return a.Save();
  });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  SKF_ENTER(("hDev", hDev));
  SKF_CANNED_RECORD(pDevInfo);
  return Guard([&]() -> ULONG {
    if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    return DeviceInfo(a, *pDevInfo);
  });
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  SKF_ENTER(("hDev", hDev)("timeout", ulTimeOut));
  return Guard([&]() -> ULONG {
    Access a;
    return Open(hDev, HandleType::Dev, a);
  });
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
  SKF_ENTER(("hDev", hDev));
  return Guard([&]() -> ULONG {
    Access a;
    return Open(hDev, HandleType::Dev, a);
  });
}

ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, BYTE*, ULONG ulCommandLen, BYTE*, ULONG*) {
  SKF_ENTER(("hDev", hDev)("commandLen", ulCommandLen));
  return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  SKF_ENTER(("hDev", hDev)("len", ulRandomLen));
  return Guard([&]() -> ULONG {
    if (pbRandom == nullptr || ulRandomLen == 0 || ulRandomLen > 4096) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    Bytes r = RandomBytes(ulRandomLen);
    if (r.size() != ulRandomLen) return SAR_GENRANDERR;
    std::memcpy(pbRandom, r.data(), r.size());
    // The device-authentication challenge: these bytes, zero-filled to one SM4 block.
    r.resize(kDevAuthLen, 0);
    UpdateHandle(hDev, [&](Handle& h) { h.challenge = r; });
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  SKF_ENTER(("hDev", hDev)("len", ulLen));
  return Guard([&]() -> ULONG {
    if (pbAuthData == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    Bytes challenge = a.handle.challenge;
    // A challenge answers one attempt only.
    UpdateHandle(hDev, [](Handle& h) {
      h.challenge.clear();
      h.devAuthed = false;
    });
    if (ulLen != kDevAuthLen) return SAR_INDATALENERR;
    if (challenge.size() != kDevAuthLen) return SAR_FAIL;
    auto expected = Sm4Ecb(a.data().devAuthKey, challenge, true);
    if (!expected || !ConstantTimeEqual(*expected, Bytes(pbAuthData, pbAuthData + ulLen))) {
      return SAR_FAIL;
    }
    UpdateHandle(hDev, [](Handle& h) { h.devAuthed = true; });
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
  SKF_ENTER(("hDev", hDev)("len", ulKeyLen));
  return Guard([&]() -> ULONG {
    if (pbKeyValue == nullptr || ulKeyLen != kDevAuthLen) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = Open(hDev, HandleType::Dev, a)) return rv;
    if (!a.handle.devAuthed) return SAR_USER_NOT_LOGGED_IN;
    a.data().devAuthKey.assign(pbKeyValue, pbKeyValue + ulKeyLen);
    return a.Save();
  });
}

}  // extern "C"
