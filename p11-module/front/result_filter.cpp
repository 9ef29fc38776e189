#include "p11-module/front/result_filter.h"

namespace p11::front {

CK_RV MapSkfResult(CK_RV rv) {
  if (rv < 0x0A000000UL || rv > 0x0AFFFFFFUL) return rv;
  switch (rv) {
    case 0x0A000001:
      return CKR_FUNCTION_FAILED;  // SAR_FAIL
    case 0x0A000003:
      return CKR_FUNCTION_NOT_SUPPORTED;  // SAR_NOTSUPPORTYETERR
    case 0x0A000005:
      return CKR_KEY_HANDLE_INVALID;  // SAR_INVALIDHANDLEERR
    case 0x0A000006:                  // SAR_INVALIDPARAMERR
    case 0x0A000009:                  // SAR_NAMELENERR
    case 0x0A000010:                  // SAR_INDATALENERR
    case 0x0A000011:
      return CKR_ARGUMENTS_BAD;  // SAR_INDATAERR
    case 0x0A00000A:
      return CKR_KEY_FUNCTION_NOT_PERMITTED;  // SAR_KEYUSAGEERR
    case 0x0A00000C:
      return CKR_OPERATION_NOT_INITIALIZED;  // SAR_NOTINITIALIZEERR
    case 0x0A00000D:                         // SAR_OBJERR
    case 0x0A000013:
      return CKR_OBJECT_HANDLE_INVALID;  // SAR_HASHOBJERR
    case 0x0A00000E:
      return CKR_HOST_MEMORY;  // SAR_MEMORYERR
    case 0x0A000014:           // SAR_HASHERR
    case 0x0A000015:
      return CKR_FUNCTION_FAILED;  // SAR_GENRSAKEYERR
    case 0x0A000020:
      return CKR_BUFFER_TOO_SMALL;  // SAR_BUFFER_TOO_SMALL
    case 0x0A000022:
      return CKR_NO_EVENT;  // SAR_NOT_EVENTERR
    case 0x0A000023:
      return CKR_DEVICE_REMOVED;  // SAR_DEVICE_REMOVED
    case 0x0A000024:              // SAR_PIN_INCORRECT
    case 0x0A000026:
      return CKR_PIN_INCORRECT;  // SAR_PIN_INVALID
    case 0x0A000025:
      return CKR_PIN_LOCKED;  // SAR_PIN_LOCKED
    case 0x0A000027:
      return CKR_PIN_LEN_RANGE;  // SAR_PIN_LEN_RANGE
    case 0x0A000028:
      return CKR_USER_ALREADY_LOGGED_IN;  // SAR_USER_ALREADY_LOGGED_IN
    case 0x0A000029:
      return CKR_USER_PIN_NOT_INITIALIZED;  // SAR_USER_PIN_NOT_INITIALIZED
    case 0x0A00002A:
      return CKR_USER_TYPE_INVALID;  // SAR_USER_TYPE_INVALID
    case 0x0A00002B:                 // SAR_APPLICATION_NAME_INVALID
    case 0x0A00002C:                 // SAR_APPLICATION_EXISTS
    case 0x0A00002E:                 // SAR_APPLICATION_NOT_EXISTS
    case 0x0A00002F:
      return CKR_ARGUMENTS_BAD;  // SAR_FILE_ALREADY_EXIST
    case 0x0A00002D:
      return CKR_USER_NOT_LOGGED_IN;  // SAR_USER_NOT_LOGGED_IN
    case 0x0A000030:
      return CKR_DEVICE_MEMORY;  // SAR_NO_ROOM
    default:
      return CKR_GENERAL_ERROR;
  }
}

}  // namespace p11::front
