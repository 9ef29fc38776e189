/* The terminal vendor's HID library (libWYQDll.so) as its callers see it: the terminal's link
 * as whole 1024-byte reports, one report a call, in the caller's buffer.
 *
 * WYQ_Read and WYQ_Write return 0 on success and anything else on failure; they fail while no
 * device is open. WYQ_Read waits for the next report; WYQ_Close from another thread ends that
 * wait with a failure. WYQ_Open gives -1 where no terminal answers, WYQ_Close -1 where none
 * was open.
 */
#ifndef WYQHID_WYQHID_H
#define WYQHID_WYQHID_H

#ifdef __cplusplus
extern "C" {
#endif

#define WYQ_REPORT_SIZE 1024

int WYQ_Open(void);
int WYQ_Read(unsigned char* buf);
int WYQ_Write(unsigned char* buf);
int WYQ_Close(void);

#ifdef __cplusplus
}
#endif

#endif
