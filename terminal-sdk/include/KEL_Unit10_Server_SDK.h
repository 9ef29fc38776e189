/* The signing-terminal SDK: one terminal, over USB (HID) or TCP, for the callers of a process.
 *
 * Every text is a zero-terminated string in the system code page (GBK); a null text counts as
 * the empty text. Results are 0 or a negative code: -1 bad argument or no device object,
 * -2 no answer within 2000 ms, -3 no terminal reachable, -6 a file cannot be opened, -15 a
 * batch file too large; the link's own codes pass through.
 *
 * Callbacks run on the SDK's receive thread; the texts they get live only during the call.
 * Each kind of reply has one slot: a later registration replaces the earlier one.
 */
#ifndef KEL_UNIT10_SERVER_SDK_H
#define KEL_UNIT10_SERVER_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Unit10PointRecord {
  int32_t x;
  int32_t y;
  int32_t pressure;
  int32_t flag;
} Unit10PointRecord;

typedef void (*Unit10CodeCallback)(int result);
typedef void (*Unit10ResultCallback)(int result, const char* text);
typedef void (*Unit10FlaggedResultCallback)(int result, int flag, const char* text);
typedef void (*Unit10PointCallback)(Unit10PointRecord* point);

/* Least sizes of the caller's buffers. */
#define UNIT10_SN_BUFFER 100
#define UNIT10_VER_BUFFER 100
#define UNIT10_DLLVER_BUFFER 20

/* Connection and state. */
int BreakConnectingDevice(void);
int ConfigNetwork(const char* ip, uint16_t port);
int WYQ_DeviceOnline(void);
int WYQ_CancelOperate(void);

/* Device queries. out holds at least UNIT10_SN_BUFFER, UNIT10_VER_BUFFER or
 * UNIT10_DLLVER_BUFFER bytes; a null out gives -1. */
int WYQ_GetSN(char* out);
int WYQ_GetVer(char* out);
int WYQ_GetDeviceModule(int module);
int WYQ_GetDLLVer(char* out);
int WYQ_GetLogFile(void);

/* Orders without a file. */
int WYQ_StartLiveDetection(Unit10FlaggedResultCallback callback);
int WYQ_StartPreview(Unit10ResultCallback callback);
int WYQ_IMGFileDelete(const char* list);
int WYQ_GetQRCode(Unit10ResultCallback callback, const char* json);
int WYQ_StartAppraise(Unit10ResultCallback callback, const char* json);
int WYQ_ReadID(const char* name, const char* idnum, Unit10ResultCallback callback);
int WYQ_StartFace(const char* name, const char* idnum, Unit10ResultCallback callback);
int WYQ_ReadFingerprintNoSave(int count, int timeout, int FingerType,
                              Unit10FlaggedResultCallback callback);
int WYQ_StartKeyboard(int time, int ret, int isPassword, Unit10ResultCallback callback);
int WYQ_SignNameCopy(const char* Title, int linewidth, const char* copyinfo, int number,
                     Unit10ResultCallback callback);
int WYQ_SignNameEx(const char* xmlPath, const char* imagePath, int linewidth,
                   Unit10CodeCallback callback);
int WYQ_SignNamePointEx(int isPoints, const char* Title, const char* xmlPath,
                        const char* imagePath, int linewidth, Unit10CodeCallback response,
                        Unit10PointCallback points);
int WYQ_GetFrame(const char* savePath, Unit10CodeCallback callback);
/* params holds 3 texts for mode "0", 1 for "2" and 4 for "15". */
int WYQ_GetFrameVideo(const char* savePath, const char* mode, const char** params,
                      Unit10CodeCallback callback);
int WYQ_StartSign(const char* json, Unit10ResultCallback callback);

/* Orders that carry a file. */
int WYQDOLV_PDFConfirm(const char* Title, const char* filePath, int Timeout,
                       const char* ButtonStatus, int FileType, Unit10ResultCallback callback);
int WYQ_BD_Face_Dll_Install(int type, const char* path, Unit10ResultCallback callback);
int WYQ_HTMLSN(const char* htmlName, const char* htmlPath);
int WYQ_InputMP3File(const char* path, const char* mp3order);
int WYQ_SetIMGFileList(int index, const char* path);
int WYQ_UpdateFile(const char* path);
int WYQ_StartPDFSignWithClickPos(const char* json, Unit10ResultCallback callback);
int WYQ_PushMultiDocument(const char* json);

/* Screen mirroring; window is an X11 window id, 0 for the desktop area between the edges. */
int WYQ_StartScreenCapture(unsigned long window, int left, int top, int right, int bottom);
int WYQ_stopScreenCapture(void);
int WYQ_stopPreview(void);

#ifdef __cplusplus
}
#endif

#endif
