#pragma once
// The signing pad's enrol dialog: placed over the host's placement window, it holds the pad,
// talks to the terminal and keeps the confirmed signature image. The terminal's callbacks
// reach the current dialog, the one established last; a dialog stops being current when the
// host releases it, and a callback that finds no current dialog is dropped.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "enrol-adapters/dialog_owner.h"
#include "enrol-adapters/sdk_binding.h"
#include "enrol-adapters/sign_pad.h"
#include "platform/hostwin.h"

namespace enrol {

using platform::hostwin::HostWindow;

class CEnrollDlg {
 public:
  CEnrollDlg(const TerminalSdk& sdk, HostWindow* host, HostWindow* placement, HostWindow* status);
  ~CEnrollDlg();
  CEnrollDlg(const CEnrollDlg&) = delete;
  CEnrollDlg& operator=(const CEnrollDlg&) = delete;

  // Places the dialog and the pad and reads the settings; false when there is no host or
  // placement window. The host's hold (SignDialogs().Adopt) makes it the current dialog.
  bool Create();

  HostWindow* window() { return &window_; }
  HostWindow* placement() { return placement_; }
  CPenSignStatic& pad() { return pad_; }
  bool connected() const { return connected_; }
  int pen_size() const { return pen_size_; }

  int OpenDevice();
  void BeginEnroll();
  void OnSignConfirm();
  void OnPoint(const PenPoint& p);
  void OnResult(int code);
  // The dialog's own messages: confirm, point (wparam: a PenPoint*) and close.
  void Deliver(uint32_t msg, uintptr_t wparam);
  void CancelOperate();

  // A copy of the kept image when it passes the blank check.
  std::optional<std::vector<uint8_t>> KeptImage() const;

  // The terminal's callbacks, acting on the current dialog with no lock held.
  static void PointCallback(PenPoint* p);
  static void ResultCallback(int code);

 private:
  // Whether the host still holds this dialog: a released one posts nothing more to it.
  bool Held();

  const TerminalSdk& sdk_;
  HostWindow* host_;
  HostWindow* placement_;
  HostWindow* status_;
  HostWindow window_;
  CPenSignStatic pad_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> end_of_input_{false};
  int pen_size_ = kDefaultPenSize;
  mutable std::mutex image_mu_;
  std::vector<uint8_t> image_;
};

// The signing-pad dialogs the host holds.
DialogOwner<CEnrollDlg>& SignDialogs();

// Reads a DWORD of the pad's settings; the default when missing, unreadable or 0.
uint32_t ReadPadSetting(const char* name, uint32_t fallback);

}  // namespace enrol
