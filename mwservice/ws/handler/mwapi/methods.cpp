#include "mwservice/ws/handler/mwapi/methods.h"

#include <string_view>
#include <utility>

#include "mwservice/ws/handler/mwapi/admin.h"
#include "mwservice/ws/handler/mwapi/agreement.h"
#include "mwservice/ws/handler/mwapi/cert_request.h"
#include "mwservice/ws/handler/mwapi/cert_verify.h"
#include "mwservice/ws/handler/mwapi/certs.h"
#include "mwservice/ws/handler/mwapi/contexts.h"
#include "mwservice/ws/handler/mwapi/data_objects.h"
#include "mwservice/ws/handler/mwapi/devices.h"
#include "mwservice/ws/handler/mwapi/digest.h"
#include "mwservice/ws/handler/mwapi/envelope.h"
#include "mwservice/ws/handler/mwapi/eps.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/ext_keys.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "mwservice/ws/handler/mwapi/imports.h"
#include "mwservice/ws/handler/mwapi/key_pairs.h"
#include "mwservice/ws/handler/mwapi/login.h"
#include "mwservice/ws/handler/mwapi/message.h"
#include "mwservice/ws/handler/mwapi/mkey.h"
#include "mwservice/ws/handler/mwapi/password.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"
#include "mwservice/ws/handler/mwapi/sign.h"
#include "mwservice/ws/handler/mwapi/soft_crypto.h"
#include "mwservice/ws/handler/mwapi/timestamp.h"
#include "mwservice/ws/handler/mwapi/transfer.h"

namespace mw::ws::handler::mwapi {

const kit::MethodSet& MwMethods() {
  static const kit::MethodSet set{
      // In the order of the method table; the rest of the mw set joins as it is built.
      {
          {"GetCerts", GetCerts},
          {"GetCertInfo", GetCertInfo},
          {"SelectCert", SelectCert},
          {"Sign", Sign},
          {"SignBatch", SignBatch},
          {"Reload", Reload},
          {"Login", Login},
          {"Logout", Logout},
          {"VerifySign", VerifySign},
          {"VerifySignBatch", VerifySignBatch},
          {"CertEncrypt", CertEncrypt},
          {"CertDecrypt", CertDecrypt},
          {"ChangePassword", ChangePassword},
          {"GetDevices", GetDevices},
          {"SelectDevice", SelectDevice},
          {"GetDeviceInfo", GetDeviceInfo},
          {"GetRandom", GetRandom},
          {"GetDatas", GetDatas},
          {"ReadData", ReadData},
          {"WriteData", WriteData},
          {"DeleteData", DeleteData},
          {"LoginDevice", LoginDevice},
          {"LogoutDevice", LogoutDevice},
          {"IsDeviceLogined", IsDeviceLogined},
          {"GetPasswordInfo", GetPasswordInfo},
          {"GenAndWrapperKey", GenAndWrapperKey},
          {"GenKey", GenKey},
          {"WrapperKey", WrapperKey},
          {"ImportWrapperKey", ImportWrapperKey},
          {"SetSymmKey", SetSymmKey},
          {"Encrypt", Encrypt},
          {"Decrypt", Decrypt},
          {"EncryptFile", EncryptFile},
          {"DecryptFile", DecryptFile},
          {"CloseKey", CloseKey},
          {"Digest", Digest},
          {"DigestFile", DigestFile},
          {"DigestStep", DigestStep},
          {"EncryptSoft", EncryptSoft},
          {"DecryptSoft", DecryptSoft},
          {"EncryptSoftFile", EncryptSoftFile},
          {"DecryptSoftFile", DecryptSoftFile},
          {"EncryptStep", EncryptStep},
          {"DecryptStep", DecryptStep},
          {"ReadFile", ReadFile},
          {"WriteFile", WriteFile},
          {"GetFileInfo", GetFileInfo},
          {"GetFilePath", GetFilePath},
          {"RemoveFile", RemoveFile},
          {"ShowFileDialog", ShowFileDialog},
          {"SignMessage", SignMessage},
          {"SignMessageBatch", SignMessageBatch},
          {"VerifyMessage", VerifyMessage},
          {"VerifyMessageBatch", VerifyMessageBatch},
          {"GetMessageInfo", GetMessageInfo},
          {"EnvelopeMessage", EnvelopeMessage},
          {"UnEnvelopeMessage", UnEnvelopeMessage},
          {"EnvelopeMessageFile", EnvelopeMessageFile},
          {"UnEnvelopeMessageFile", UnEnvelopeMessageFile},
          {"EnvelopeMessageBigFile", EnvelopeMessageBigFile},
          {"UnEnvelopeMessageBigFile", UnEnvelopeMessageBigFile},
          {"SignMessageHash", SignMessageHash},
          {"GenKeyPair", GenKeyPair},
          {"ImportKeyPair", ImportKeyPair},
          {"ImportCert", ImportCert},
          {"FireEvent", FireEvent},
          {"AgreementBegin", AgreementBegin},
          {"AgreementResponse", AgreementResponse},
          {"AgreementEnd", AgreementEnd},
          {"VerifyCert", VerifyCert},
          {"VerifyCertAtTime", VerifyCertAtTime},
          {"VerifyCertSign", VerifyCertSign},
          {"EncodeData", EncodeData},
          {"GenCertReq", GenCertReq},
          {"GetPasswordPolicy", GetPasswordPolicy},
          {"SetPasswordPolicy", SetPasswordPolicy},
          {"HMac", HMac},
          {"HMacFile", HMacFile},
          {"SignPreHash", SignPreHash},
          {"GetPubKeys", GetPubKeys},
          {"ConvertSn", ConvertSn},
          {"RemoveContainer", RemoveContainer},
          {"ImportCertAndKeyPair", ImportCertAndKeyPair},
          {"GetDriverStatus", GetDriverStatus},
          {"SignFile", SignFile},
          {"VerifySignFile", VerifySignFile},
          {"DownloadFile", DownloadFile},
          {"UploadFile", UploadFile},
          {"ExtGenKeyPair", ExtGenKeyPair},
          {"ExtSign", ExtSign},
          {"ExtVerify", ExtVerify},
          {"ExtEncrypt", ExtEncrypt},
          {"ExtDecrypt", ExtDecrypt},
          {"EpsEncrypt", EpsEncrypt},
          {"EpsDecrypt", EpsDecrypt},
          {"EpsMac", EpsMac},
          {"EpsImportSymmKey", EpsImportSymmKey},
          {"EpsReadESealData", EpsReadESealData},
          {"EpsWriteESealData", EpsWriteESealData},
          {"AuthBegin", AuthBegin},
          {"Format", Format},
          {"Unlock", Unlock},
          {"Unlock_CFCA", Unlock_CFCA},
          // Contexts, time-stamps, evidence, enrolment and the mobile key.
          {"SetContext", SetContext},
          {"SignTimeStamp", SignTimeStamp},
          {"SignTimeStampBatch", SignTimeStampBatch},
          {"VerifyTimeStamp", VerifyTimeStamp},
          {"VerifyTimeStampBatch", VerifyTimeStampBatch},
          {"GetTimeStampInfo", GetTimeStampInfo},
          {"SaveEvidence", SaveEvidence},
          {"ReadEvidence", ReadEvidence},
          {"Pmr1Enroll", Pmr1Enroll},
          {"MKeyLogin", MKeyLogin},
          {"MKeySign", MKeySign},
          {"CommonLogin", CommonLogin},
          {"SofGetUserList", SofGetUserList},
          {"GetContext", GetContext},
          {"GetSofConfig", GetSofConfig},
      },
      // Methods whose empty parameter is not decoded.
      {
          "GetCerts",
          "SelectCert",
          "Sign",
          "SignBatch",
          "Reload",
          "Login",
          "Logout",
          "SelectDevice",
          "GetDeviceInfo",
          "GetRandom",
          "GetDatas",
          "LoginDevice",
          "LogoutDevice",
          "IsDeviceLogined",
          "SignMessage",
          "SignMessageBatch",
          "GetMessageInfo",
          "EnvelopeMessage",
          "EnvelopeMessageFile",
          "SignMessageHash",
          "GenKeyPair",
          "ImportKeyPair",
          "ImportCert",
          "FireEvent",
          "SignTimeStamp",
          "SignTimeStampBatch",
          "VerifyTimeStamp",
          "VerifyTimeStampBatch",
          "GetTimeStampInfo",
          "Format",
          "Unlock",
          "MKeyLogin",
          "MKeySign",
          "CommonLogin",
          "GenCertReq",
          "SignPreHash",
          "GetPubKeys",
          "ImportCertAndKeyPair",
          "SignFile",
          "Unlock_CFCA",
          "GetSofConfig",
      },
      // Methods that read no parameter.
      {"GetDevices", "GetDriverStatus", "GetPasswordPolicy", "SofGetUserList"},
      // Methods whose reply is decrypted content or random bytes.
      {"Decrypt", "DecryptSoft", "ExtDecrypt", "UnEnvelopeMessage", "GetRandom"},
  };
  return set;
}

EmptyParam EmptyParamOf(std::string_view method) { return MwMethods().EmptyParamOf(method); }

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, MwMethods()); }

}  // namespace mw::ws::handler::mwapi
