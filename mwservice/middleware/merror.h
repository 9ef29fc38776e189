#pragma once
// Program errors of the key middleware: a 32-bit code with its Chinese message. The web
// layer answers them with their own code (read as a signed 32-bit integer) and message.

#include <cstdint>
#include <string>

#include "mwservice/common/error.h"

namespace mw::middleware {

// Every program error code of the key middleware, by name.
#define MW_MIDDLEWARE_ERRORS(X)           \
  X(ErrParam, 0xE00B1001)                 \
  X(ErrNoCertPlugged, 0xE00B1002)         \
  X(ErrCertNotExist, 0xE00B1003)          \
  X(ErrParseCert, 0xE00B1004)             \
  X(ErrCertItemNotExist, 0xE00B1005)      \
  X(ErrNoPrivateKey, 0xE00B1006)          \
  X(ErrWrongPassword, 0xE00B1007)         \
  X(ErrPasswordLocked, 0xE00B1008)        \
  X(ErrUserCancel, 0xE00B1009)            \
  X(ErrGetContainer, 0xE00B100A)          \
  X(ErrEncrypt, 0xE00B100B)               \
  X(ErrKeyUsage, 0xE00B100C)              \
  X(ErrKeyLength, 0xE00B100D)             \
  X(ErrDataNotExist, 0xE00B100E)          \
  X(ErrOpenFile, 0xE00B100F)              \
  X(ErrFileTooLarge, 0xE00B1010)          \
  X(ErrBase64Decode, 0xE00B1011)          \
  X(ErrWriteFile, 0xE00B1012)             \
  X(ErrDeleteFile, 0xE00B1013)            \
  X(ErrOpenUrl, 0xE00B1014)               \
  X(ErrRunProgram, 0xE00B1015)            \
  X(ErrRegistryItemNotExist, 0xE00B1016)  \
  X(ErrHashInit, 0xE00B1017)              \
  X(ErrHashCompute, 0xE00B1018)           \
  X(ErrHashNotInit, 0xE00B1019)           \
  X(ErrLicenseFile, 0xE00B101A)           \
  X(ErrNoPermission, 0xE00B101B)          \
  X(ErrBufferTooSmall, 0xE00B101C)        \
  X(ErrCreateObject, 0xE00B101D)          \
  X(ErrChangePasswordFirst, 0xE00B101E)   \
  X(ErrBadInput, 0xE00B101F)              \
  X(ErrConnectCryptoService, 0xE00B1020)  \
  X(ErrOpenCertStore, 0xE00B1021)         \
  X(ErrSetCertProperty, 0xE00B1022)       \
  X(ErrAddCertToSystem, 0xE00B1023)       \
  X(ErrOsNotSupported, 0xE00B1024)        \
  X(ErrClientTooOld, 0xE00B1025)          \
  X(ErrUnsupportedCert, 0xE00B1026)       \
  X(ErrProtectedMode, 0xE00B1027)         \
  X(ErrBadSignature, 0xE00B1028)          \
  X(ErrVerifyInternal, 0xE00B1029)        \
  X(ErrAbnormalExit, 0xE00B102A)          \
  X(ErrUnsupportedAlg, 0xE00B102B)        \
  X(ErrGenerateKey, 0xE00B102C)           \
  X(ErrEncrypting, 0xE00B102D)            \
  X(ErrEncryptInit, 0xE00B102E)           \
  X(ErrDecrypting, 0xE00B102F)            \
  X(ErrDecrypting2, 0xE00B1030)           \
  X(ErrImportKey, 0xE00B1031)             \
  X(ErrExportKey, 0xE00B1032)             \
  X(ErrFileSeek, 0xE00B1033)              \
  X(ErrFileSetSize, 0xE00B1034)           \
  X(ErrFileMove, 0xE00B1035)              \
  X(ErrLoadLibrary, 0xE00B1036)           \
  X(ErrOperationNotSupported, 0xE00B1037) \
  X(ErrDevice, 0xE00B1038)                \
  X(ErrCreateRegistryItem, 0xE00B1039)    \
  X(ErrProcess, 0xE00B103A)               \
  X(ErrCompress, 0xE00B103B)              \
  X(ErrInvalidPassword, 0xE00B103C)       \
  X(ErrPasswordCache, 0xE00B103D)         \
  X(ErrConfig, 0xE00B103E)                \
  X(ErrNoDecryptCert, 0xE00B103F)         \
  X(ErrNoUi, 0xE00C1001)                  \
  X(ErrAddDriver, 0xE00C1002)             \
  X(ErrNoDeviceSelected, 0xE00C1003)      \
  X(ErrNoCertSelected, 0xE00C1004)

enum MErrorCode : uint32_t {
#define MW_X(name, code) name = code,
  MW_MIDDLEWARE_ERRORS(MW_X)
#undef MW_X
};

// The program error of a code of the table above (an unknown code gives its hex form).
Error MError(uint32_t code);

// The address of the download web site named in two of the messages.
void SetDownloadSite(const std::string& address);
std::string DownloadSite();

}  // namespace mw::middleware
