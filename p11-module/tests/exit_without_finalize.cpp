// A client that ends as many real ones do: it loads the module, signs through the SKF back end
// (which starts the libraries and their device-event threads) and returns from main without
// C_Finalize. Its exit code: 0 when all of it went as expected, else the step that did not.
//
// Usage: p11_exit_without_finalize MODULE

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 3;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(lib, "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  if (!get || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 4;
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 1;
  if (f->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK || n != 1) return 5;
  CK_SESSION_HANDLE s = 0;
  if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK)
    return 6;
  CK_UTF8CHAR pin[] = "640917";
  if (f->C_Login(s, CKU_USER, pin, sizeof pin - 1) != CKR_OK) return 7;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tmpl = {CKA_CLASS, &cls, sizeof cls};
  CK_OBJECT_HANDLE key = 0;
  if (f->C_FindObjectsInit(s, &tmpl, 1) != CKR_OK || f->C_FindObjects(s, &key, 1, &n) != CKR_OK ||
      n != 1 || f->C_FindObjectsFinal(s) != CKR_OK)
    return 8;
  // The RSA mechanisms sign through an SKF container, whose lookup starts the back end.
  CK_MECHANISM mech = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  CK_BYTE data[3] = {1, 2, 3}, sig[256];
  CK_ULONG len = sizeof sig;
  if (f->C_SignInit(s, &mech, key) != CKR_OK) return 9;
  if (f->C_Sign(s, data, sizeof data, sig, &len) != CKR_ARGUMENTS_BAD) return 10;
  return 0;
}
