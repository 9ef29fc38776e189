#pragma once
// The picture of the screen that mirroring sends to the terminal: one window, or an area of
// the desktop, with the mouse cursor drawn in, saved as JPEG.

#include <mutex>
#include <string>

namespace sdk {

// Set by the mirroring export before its order goes out, read when the terminal accepts.
struct CaptureSettings {
  unsigned long window = 0;  // an X window id; 0 means the desktop area
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive; 0 or less: the screen's width
  int bottom = 0;  // exclusive; 0 or less: the screen's height
  std::mutex mu;
};

void SetCaptureArea(CaptureSettings& settings, int left, int top, int right, int bottom);
void SetCaptureWindow(CaptureSettings& settings, unsigned long window);

// The window (when one is set) or the desktop area, its edges clamped to the screen and
// written back, as a JPEG at path. Without a display, or when the picture cannot be taken or
// saved, no file is written.
void CaptureScreenToJpeg(CaptureSettings& settings, const std::string& path);

}  // namespace sdk
