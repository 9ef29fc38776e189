#pragma once
// What the exports share: the process's one device with its receive side, and the frame
// around an order: the online check, the caller's callbacks into their slots, the order
// message handed to the device.

#include <functional>
#include <initializer_list>

#include "terminal-sdk/orders/callbacks.h"
#include "terminal-sdk/orders/order_message.h"
#include "terminal-sdk/reply_dispatcher.h"
#include "terminal-sdk/terminal_device.h"

namespace sdk {

// The process's device, made by the first call (which starts its receive thread, connects
// over HID when a terminal is plugged in and sets its clock), with its receive side; null
// when it cannot be made.
TerminalDevice* EnsureTerminalDevice();
// The receive side of the process's device; null before EnsureTerminalDevice made it.
ReplyDispatcher* ProcessReplies();

struct ExportCallback {
  CallbackSlot slot;
  void* callback;
};
template <class F>
ExportCallback Callback(CallbackSlot slot, F callback) {
  return {slot, reinterpret_cast<void*>(callback)};
}

// -1 without a device; else its online check, whose nonzero code is the result before
// anything else is touched; then the callbacks go into their slots (before any argument is
// looked at, so they stay when the body fails) and the body's code is the result.
int RunOrderExport(TerminalDevice* device, std::initializer_list<ExportCallback> callbacks,
                   const std::function<int(TerminalDevice&)>& body);

// The message alone (mode 1), or followed by its attached file (mode 2).
int SendOrderMessage(TerminalDevice& device, const OrderMessage& message);

}  // namespace sdk
