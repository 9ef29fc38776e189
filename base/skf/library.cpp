#include "base/skf/library.h"

#include <dlfcn.h>

namespace base::skf {
namespace {

// The exports by position; position 2 is the first.
constexpr const char* kExportNames[kExportCount] = {
    "SKF_WaitForDevEvent",  // 2
    "SKF_CancelWaitForDevEvent",
    "SKF_EnumDev",
    "SKF_ConnectDev",
    "SKF_DisConnectDev",
    "SKF_GetDevState",
    "SKF_SetLabel",
    "SKF_GetDevInfo",
    "SKF_LockDev",  // 10
    "SKF_UnlockDev",
    "SKF_ChangeDevAuthKey",
    "SKF_DevAuth",
    "SKF_ChangePIN",
    "SKF_GetPINInfo",
    "SKF_VerifyPIN",
    "SKF_UnblockPIN",
    "SKF_ClearSecureState",
    "SKF_CreateApplication",
    "SKF_EnumApplication",  // 20
    "SKF_DeleteApplication",
    "SKF_OpenApplication",
    "SKF_CloseApplication",
    "SKF_CreateFile",
    "SKF_DeleteFile",
    "SKF_EnumFiles",
    "SKF_GetFileInfo",
    "SKF_ReadFile",
    "SKF_WriteFile",
    "SKF_CreateContainer",  // 30
    "SKF_DeleteContainer",
    "SKF_OpenContainer",
    "SKF_CloseContainer",
    "SKF_EnumContainer",
    "SKF_GetConProperty",
    "SKF_GetContainerType",
    "SKF_GenRandom",
    "SKF_GenExtRSAKey",
    "SKF_GenRSAKeyPair",
    "SKF_ImportRSAKeyPair",  // 40
    "SKF_RSASignData",
    "SKF_RSAVerify",
    "SKF_RSAExportSessionKey",
    "SKF_ExtRSAPubKeyOperation",
    "SKF_ExtRSAPriKeyOperation",
    "SKF_RSADecrypt",
    "SKF_GenECCKeyPair",
    "SKF_ImportECCKeyPair",
    "SKF_ECCSignData",
    "SKF_ECCVerify",  // 50
    "SKF_ECCExportSessionKey",
    "SKF_ExtECCEncrypt",
    "SKF_ExtECCDecrypt",
    "SKF_ExtECCSign",
    "SKF_ExtECCVerify",
    "SKF_GenerateAgreementDataWithECC",
    "SKF_GenerateKeyWithECC",
    "SKF_GenerateAgreementDataAndKeyWithECC",
    "SKF_ExportPublicKey",
    "SKF_ImportSessionKey",  // 60
    "SKF_SetSymmKey",
    "SKF_EncryptInit",
    "SKF_Encrypt",
    "SKF_EncryptUpdate",
    "SKF_EncryptFinal",
    "SKF_DecryptInit",
    "SKF_Decrypt",
    "SKF_DecryptUpdate",
    "SKF_DecryptFinal",
    "SKF_DigestInit",  // 70
    "SKF_Digest",
    "SKF_DigestUpdate",
    "SKF_DigestFinal",
    "SKF_MacInit",
    "SKF_Mac",
    "SKF_MacUpdate",
    "SKF_MacFinal",
    "SKF_CloseHandle",
    "SKF_Transmit",
    "SKF_ImportCertificate",  // 80
    "SKF_ExportCertificate",
    "SKF_PrvKeyDecrypt",
    "SKF_RSAPrvKeyDecrypt",
    "SKF_GenerateKey",
    "SKF_ECCExportSessionKeyByHandle",
    "SKF_RSAExportSessionKeyByHandle",
    "EPS_ImportSymmKey",
    "EPS_WriteESealData",
    "EPS_ReadESealData",
    "EPS_Encrypt",  // 90
    "EPS_Decrypt",
    "EPS_Mac",
    "SKF_RSADecrypt",
    "SKF_Ex_GenRSAKeyPair",
    "SKF_ImportEncryptCert",  // 95
};

}  // namespace

const char* ExportName(int position) {
  if (position < kFirstExport || position >= kFirstExport + kExportCount) return "";
  return kExportNames[position - kFirstExport];
}

Library::Library(const char* path) {
  if (path == nullptr || *path == '\0') return;
  handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  for (int i = 0; i < kExportCount; ++i) exports_[i] = ::dlsym(handle_, kExportNames[i]);
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

}  // namespace base::skf
