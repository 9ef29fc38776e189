// The exported entry points and the function list. Each entry takes the module's one lock and
// hands the work to the module; the results of the key layers leave through MapSkfResult.

#include <mutex>

#include "p11-module/front/module.h"
#include "p11-module/front/result_filter.h"
#include "p11-module/front/vendor.h"

namespace {

std::mutex g_lock;
p11::front::Module* g_module = nullptr;

__attribute__((constructor)) void OnLoad() { g_module = new p11::front::Module(); }

__attribute__((destructor)) void OnUnload() {
  delete g_module;
  g_module = nullptr;
}

// Runs a call of the module under the lock; the result filtered or not.
template <class F>
CK_RV Call(bool filter, F&& f) {
  std::lock_guard lk(g_lock);
  if (!g_module) return CKR_GENERAL_ERROR;
  CK_RV rv = f(*g_module);
  return filter ? p11::front::MapSkfResult(rv) : rv;
}

// A cryptographic operation on a session's token.
template <class F>
CK_RV Crypto(CK_SESSION_HANDLE s, F&& f) {
  return Call(true, [&](p11::front::Module& m) { return m.Crypto(s, f); });
}

}  // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR args) {
  return Call(true, [&](p11::front::Module& m) { return m.Initialize(args); });
}
CK_RV C_Finalize(CK_VOID_PTR reserved) {
  return Call(false, [&](p11::front::Module& m) { return m.Finalize(reserved); });
}
CK_RV C_GetInfo(CK_INFO_PTR info) {
  return Call(false, [&](p11::front::Module& m) { return m.GetInfo(info); });
}
CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  return Call(true,
              [&](p11::front::Module& m) { return m.GetSlotList(tokenPresent, list, count); });
}
CK_RV C_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  return Call(true, [&](p11::front::Module& m) { return m.GetSlotInfo(id, info); });
}
CK_RV C_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  return Call(true, [&](p11::front::Module& m) { return m.GetTokenInfo(id, info); });
}
CK_RV C_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  return Call(true, [&](p11::front::Module& m) { return m.GetMechanismList(id, list, count); });
}
CK_RV C_InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label) {
  return Call(true, [&](p11::front::Module& m) { return m.InitToken(id, pin, pinLen, label); });
}
CK_RV C_InitPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  return Call(true, [&](p11::front::Module& m) { return m.InitPIN(s, pin, pinLen); });
}
CK_RV C_SetPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLen) {
  return Call(true,
              [&](p11::front::Module& m) { return m.SetPIN(s, oldPin, oldLen, newPin, newLen); });
}
CK_RV C_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR session) {
  return Call(true, [&](p11::front::Module& m) {
    return m.OpenSession(id, flags, application, notify, session);
  });
}
CK_RV C_CloseSession(CK_SESSION_HANDLE s) {
  return Call(true, [&](p11::front::Module& m) { return m.CloseSession(s); });
}
CK_RV C_CloseAllSessions(CK_SLOT_ID id) {
  return Call(true, [&](p11::front::Module& m) { return m.CloseAllSessions(id); });
}
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
  return Call(true, [&](p11::front::Module& m) { return m.GetSessionInfo(s, info); });
}
CK_RV C_Login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  return Call(true, [&](p11::front::Module& m) { return m.Login(s, user, pin, pinLen); });
}
CK_RV C_Logout(CK_SESSION_HANDLE s) {
  return Call(true, [&](p11::front::Module& m) { return m.Logout(s); });
}
CK_RV C_CreateSoftDevice(char* name, CK_ULONG* length) {
  return Call(false, [&](p11::front::Module& m) { return m.CreateSoftDevice(name, length); });
}
CK_RV C_RemoveEmptySoftDevice(void) {
  return Call(false, [&](p11::front::Module& m) { return m.RemoveEmptySoftDevice(); });
}

// Never waits: nothing here reports slot events.
CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) { return CKR_FUNCTION_CANCELED; }

// Entries the module does not offer.
CK_RV C_GetMechanismInfo(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                   CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                    CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
  return p11::front::MapSkfResult(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11::front::MapSkfResult(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11::front::MapSkfResult(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11::front::MapSkfResult(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11::front::MapSkfResult(CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object) {
  return Call(true, [&](p11::front::Module& m) { return m.CreateObject(s, tmpl, count, object); });
}
CK_RV C_DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object) {
  return Call(true, [&](p11::front::Module& m) { return m.DestroyObject(s, object); });
}
CK_RV C_GetObjectSize(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
  return Call(true, [&](p11::front::Module& m) { return m.GetObjectSize(s, object, size); });
}
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                          CK_ULONG count) {
  return Call(true,
              [&](p11::front::Module& m) { return m.GetAttributeValue(s, object, tmpl, count); });
}
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                          CK_ULONG count) {
  return Call(true,
              [&](p11::front::Module& m) { return m.SetAttributeValue(s, object, tmpl, count); });
}
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  return Call(true, [&](p11::front::Module& m) { return m.FindObjectsInit(s, tmpl, count); });
}
CK_RV C_FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                    CK_ULONG_PTR count) {
  return Call(true, [&](p11::front::Module& m) { return m.FindObjects(s, objects, max, count); });
}
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE s) {
  return Call(true, [&](p11::front::Module& m) { return m.FindObjectsFinal(s); });
}
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pubTmpl,
                        CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount,
                        CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
  return Call(true, [&](p11::front::Module& m) {
    return m.GenerateKeyPair(s, mechanism, pubTmpl, pubCount, privTmpl, privCount, pub, priv);
  });
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::EncryptInit(c, mech, key); });
}
CK_RV C_Encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                CK_ULONG_PTR outLen) {
  return Crypto(
      s, [&](p11::mech::Context c) { return p11::mech::Encrypt(c, in, inLen, out, outLen); });
}
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                      CK_ULONG_PTR outLen) {
  return Crypto(
      s, [&](p11::mech::Context c) { return p11::mech::EncryptUpdate(c, in, inLen, out, outLen); });
}
CK_RV C_EncryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::EncryptFinal(c, out, outLen); });
}
CK_RV C_DecryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::DecryptInit(c, mech, key); });
}
CK_RV C_Decrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                CK_ULONG_PTR outLen) {
  return Crypto(
      s, [&](p11::mech::Context c) { return p11::mech::Decrypt(c, in, inLen, out, outLen); });
}
CK_RV C_DigestInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mech) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::DigestInit(c, mech); });
}
CK_RV C_Digest(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out,
               CK_ULONG_PTR outLen) {
  return Crypto(s,
                [&](p11::mech::Context c) { return p11::mech::Digest(c, data, len, out, outLen); });
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::DigestUpdate(c, data, len); });
}
CK_RV C_DigestFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::DigestFinal(c, out, outLen); });
}
CK_RV C_SignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::SignInit(c, mech, key, false); });
}
CK_RV C_Sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out,
             CK_ULONG_PTR outLen) {
  return Crypto(s,
                [&](p11::mech::Context c) { return p11::mech::Sign(c, data, len, out, outLen); });
}
CK_RV C_SignUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len) {
  return Crypto(s,
                [&](p11::mech::Context c) { return p11::mech::SignUpdate(c, data, len, false); });
}
CK_RV C_SignFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::SignFinal(c, out, outLen); });
}
CK_RV C_VerifyInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::SignInit(c, mech, key, true); });
}
CK_RV C_Verify(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig,
               CK_ULONG sigLen) {
  return Crypto(s,
                [&](p11::mech::Context c) { return p11::mech::Verify(c, data, len, sig, sigLen); });
}
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG len) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::SignUpdate(c, data, len, true); });
}
CK_RV C_VerifyFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR sig, CK_ULONG sigLen) {
  return Crypto(s, [&](p11::mech::Context c) { return p11::mech::VerifyFinal(c, sig, sigLen); });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

}  // extern "C"

namespace {

// The standard's 68 entries in its order, then the module's two.
zavro_function_list g_functions = {
    {
        {2, 20},
        C_Initialize,
        C_Finalize,
        C_GetInfo,
        C_GetFunctionList,
        C_GetSlotList,
        C_GetSlotInfo,
        C_GetTokenInfo,
        C_GetMechanismList,
        C_GetMechanismInfo,
        C_InitToken,
        C_InitPIN,
        C_SetPIN,
        C_OpenSession,
        C_CloseSession,
        C_CloseAllSessions,
        C_GetSessionInfo,
        C_GetOperationState,
        C_SetOperationState,
        C_Login,
        C_Logout,
        C_CreateObject,
        C_CopyObject,
        C_DestroyObject,
        C_GetObjectSize,
        C_GetAttributeValue,
        C_SetAttributeValue,
        C_FindObjectsInit,
        C_FindObjects,
        C_FindObjectsFinal,
        C_EncryptInit,
        C_Encrypt,
        C_EncryptUpdate,
        C_EncryptFinal,
        C_DecryptInit,
        C_Decrypt,
        C_DecryptUpdate,
        C_DecryptFinal,
        C_DigestInit,
        C_Digest,
        C_DigestUpdate,
        C_DigestKey,
        C_DigestFinal,
        C_SignInit,
        C_Sign,
        C_SignUpdate,
        C_SignFinal,
        C_SignRecoverInit,
        C_SignRecover,
        C_VerifyInit,
        C_Verify,
        C_VerifyUpdate,
        C_VerifyFinal,
        C_VerifyRecoverInit,
        C_VerifyRecover,
        C_DigestEncryptUpdate,
        C_DecryptDigestUpdate,
        C_SignEncryptUpdate,
        C_DecryptVerifyUpdate,
        C_GenerateKey,
        C_GenerateKeyPair,
        C_WrapKey,
        C_UnwrapKey,
        C_DeriveKey,
        C_SeedRandom,
        C_GenerateRandom,
        C_GetFunctionStatus,
        C_CancelFunction,
        C_WaitForSlotEvent,
    },
    C_CreateSoftDevice,
    C_RemoveEmptySoftDevice,
};

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  *list = &g_functions.standard;
  return CKR_OK;
}
