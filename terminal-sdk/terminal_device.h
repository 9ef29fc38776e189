#pragma once
// The process's one terminal device: the HID and TCP links, the work folder and its log, the
// caller's save paths, and the receive thread that reads the link and hands each reply on.
//
// Sends are serialised by one lock, so two callers' frames never mix on the link; the HID
// handle and the receive state have the HID link's own lock, the socket the TCP link's.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "terminal-sdk/files/sdk_log.h"
#include "terminal-sdk/link/hid_link.h"
#include "terminal-sdk/link/tcp_link.h"

namespace sdk {

class TerminalDevice {
 public:
  // The process-wide device, made by the first call; stopped when the library unloads.
  static TerminalDevice& Instance();

  // Finds the work folder, opens the log, starts the receive thread and connects over HID
  // when a terminal is plugged in (sending the clock order then). Throws when the work folder
  // is not this user's private folder: nothing could be logged or received there.
  TerminalDevice();
  // Stops and joins the receive thread.
  ~TerminalDevice();
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Outside TCP mode: finds and opens the terminal on HID; 0, or -3 when none is there.
  int DeviceOnline();
  // The connecting form of the HID open: sets HID mode on success; 0 or -3.
  int OpenTerminal();
  int CloseTerminal();
  // Connects over TCP (30 s at most), closing an open socket first: TCP mode; 0 or -1.
  int TcpConnect(const std::string& ip, uint16_t port);
  // Leaves TCP mode; 0, or -1 when no socket is open.
  int TcpDisconnect();

  // The order text (GBK) alone (mode 1) or followed by the file at filePath (mode 2), over
  // HID and then over TCP as the modes say; 0 or a negative code; -1 with neither mode.
  int SendOrder(const std::string& text, int mode, const std::string& filePath);
  // The order text followed by every file of the list; 0 with neither mode.
  int SendOrderWithFiles(const std::string& text, const std::vector<std::string>& files);
  // Order 3925 with the local time: sets the terminal's clock.
  int SendClockOrder();

  int WriteLog(std::string_view text) { return log_.WriteLog(text); }
  SdkLog& Log() { return log_; }

  void SetSignImagePath(const std::string& path);
  void SetSignXmlPath(const std::string& path);
  void SetFingerprintPath(const std::string& path);
  void SetCameraPath(const std::string& path);
  void SetVideoPath(const std::string& path);
  std::string SignImagePath() const;
  std::string SignXmlPath() const;
  std::string FingerprintPath() const;
  std::string CameraPath() const;
  std::string VideoPath() const;
  std::string LastSavedPath() const;
  void SetLastSavedPath(const std::string& path);
  // Empties the fingerprint path without a log line: a reply has used it.
  void ClearFingerprintPath();

  // What the receive thread hands each reply text (GBK) to, with the link it came on, for HID
  // its length as the terminal sent it (UTF-8), and the code of the first file of the reply
  // that did not arrive whole (0 when all did); its code is the step's result.
  using ReplyHandler =
      std::function<int(const std::string& text, bool hid, size_t sentLength, int fileError)>;
  // What it hands each point text to.
  using PointHandler = std::function<void(const std::string& text)>;
  // Once these return, no call of the handler they replace is running any more.
  void SetReplyHandler(ReplyHandler handler);
  void SetPointHandler(PointHandler handler);

  bool HidMode() const { return hidMode_; }
  bool TcpMode() const { return tcpMode_; }
  const std::string& WorkFolder() const { return workFolder_; }
  const std::string& VersionText() const { return versionText_; }
  const std::string& MirrorCapturePath() const { return mirrorCapturePath_; }
  const std::string& MirrorFramePath() const { return mirrorFramePath_; }
  HidLink& Hid() { return hid_; }

  // The callers' callbacks, one slot per kind of reply.
  std::array<std::atomic<void*>, 16> callbacks{};

 private:
  // Keeps the code-page converters' modules loaded while the device lives. The receive thread
  // converts every reply; were its last converter to unload a module, that unload would wait
  // for the loader's lock, which a dlclose of the library holds while it joins the thread.
  class ConverterPin {
   public:
    ConverterPin();
    ~ConverterPin();
    ConverterPin(const ConverterPin&) = delete;
    ConverterPin& operator=(const ConverterPin&) = delete;

   private:
    std::array<void*, 4> converters_{};
  };

  void ReceiveLoop();
  void Deliver(const std::string& text, bool point, bool hid, size_t sentLength, int fileError);
  void SetPath(std::string& member, const char* label, const std::string& path);
  std::string Get(const std::string& member) const;

  const ConverterPin converters_;  // first made, last gone: after the thread has ended
  const std::string workFolder_;
  const std::string versionText_;
  const std::string mirrorCapturePath_;
  const std::string mirrorFramePath_;
  SdkLog log_;
  HidLink hid_;
  TcpLink tcp_;

  std::atomic<bool> hidMode_{false};
  std::atomic<bool> tcpMode_{false};
  std::mutex sendMu_;  // one sender at a time, over either link

  mutable std::mutex stateMu_;  // the texts below
  std::string signImagePath_, signXmlPath_, fingerprintPath_, cameraPath_, videoPath_;
  std::string lastSavedPath_;

  std::recursive_mutex handlerMu_;  // held while a handler runs
  ReplyHandler replyHandler_;
  PointHandler pointHandler_;

  std::atomic<bool> stop_{false};
  std::thread receiveThread_;
};

}  // namespace sdk
