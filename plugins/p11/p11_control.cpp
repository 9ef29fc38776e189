#include "plugins/p11/p11_control.h"

#include <cstdio>

#include "platform/automation/apartment.h"
#include "platform/automation/class_registry.h"
#include "plugins/frame/control.h"
#include "plugins/frame/plugin_message.h"
#include "plugins/p11/text.h"

namespace plugins::p11 {
namespace automation = platform::automation;

namespace {

constexpr const char* kEventName = "OnDeviceChange";
constexpr const char* kEventData = R"({"ret":0,"msg":""})";

int32_t CountOf(const ObjectPtr& object, const Operation& op) {
  Variant n;
  return InvokeQuietly(object, op, {}, &n) == automation::S_OK ? n.i4() : 0;
}

ObjectPtr ObjectOf(const ObjectPtr& object, const Operation& op, std::vector<Variant> args = {}) {
  Variant v;
  if (InvokeQuietly(object, op, std::move(args), &v) != automation::S_OK) return nullptr;
  return v.object();
}

bool IsValid(const ObjectPtr& device) {
  Variant v;
  return InvokeQuietly(device, device::IsValid, {}, &v) == automation::S_OK &&
         v.boolVal() == automation::VARIANT_TRUE;
}

// The event thread: its own control instance, whose events reach the sink inside this
// thread's message loop, until the binding posts the quit message.
void EventLoop(P11CallBack* sink, std::shared_ptr<automation::MessageQueue> queue,
               std::shared_ptr<std::atomic<bool>> done) {
  automation::CoInitialize();
  automation::SetCurrentThreadQueue(queue);
  ObjectPtr instance;
  try {
    if (automation::CreateInstance(kControlClsid, &instance) == automation::S_OK) {
      InvokeQuietly(instance, control::SetCallback, {Variant::Object(ObjectPtr(sink))});
    }
    automation::Message m;
    while (queue->Get(&m)) automation::DispatchMessage(m);
  } catch (...) {
  }
  instance.reset();
  automation::CoUninitialize();
  done->store(true);
}

}  // namespace

HRESULT Invoke(const ObjectPtr& object, const Operation& op, std::vector<Variant> args,
               Variant* out) {
  // Also for a null object: its failure must not read an earlier call's description.
  automation::TakeErrorInfo();
  if (!object) return automation::E_POINTER;
  Variant ignored;
  return object->Invoke(op.name, args, out ? out : &ignored);
}

HRESULT InvokeQuietly(const ObjectPtr& object, const Operation& op, std::vector<Variant> args,
                      Variant* out) {
  const HRESULT hr = Invoke(object, op, std::move(args), out);
  if (hr != automation::S_OK) automation::TakeErrorInfo();
  return hr;
}

HRESULT P11CallBack::Invoke(std::string_view, std::span<const Variant>, Variant*) {
  try {
    KLWSCallback callback;
    std::string context;
    {
      std::lock_guard lock(mu_);
      callback = callback_;
      context = context_;
    }
    if (!callback) return automation::S_OK;
    const std::string text = frame::EventMessage(kEventName, kEventData);
    callback(context.c_str(), 0, text.c_str());
  } catch (...) {
  }
  return automation::S_OK;
}

void P11CallBack::Set(const char* context, KLWSCallback callback) {
  std::string copy = context ? context : "";
  std::lock_guard lock(mu_);
  callback_ = callback;
  context_ = std::move(copy);
}

P11Control::P11Control() {
  errorText = BstrToUtf8(u"组件初始化错误");
  EnsureControl();
  packets.clear();
}

P11Control::~P11Control() {
  StopEventThread();
  currentCert.reset();
  signCert.reset();
  encryptCert.reset();
  currentDevice.reset();
  utility.reset();
  control.reset();
}

void P11Control::StopEventThread() {
  if (eventThread_.joinable()) {
    eventQueue_->PostQuit();
    eventThread_.join();
  }
  // Events still queued hold the sink: they go first.
  eventQueue_.reset();
  sink_.reset();
}

bool P11Control::EnsureControl() {
  automation::CoInitialize();
  if (!control) {
    ObjectPtr created;
    if (automation::CreateInstance(kControlClsid, &created) == automation::S_OK && created) {
      control = std::move(created);
      CountOf(control, control::GetCertCount);
      utility = ObjectOf(control, control::GetUtility);
    }
  }
  return static_cast<bool>(control);
}

bool P11Control::RefreshSelections() {
  if (CountOf(control, control::GetDeviceCount) == 0) {
    currentDevice.reset();
    signCert.reset();
    encryptCert.reset();
    currentCert.reset();
    return false;
  }
  const bool noSign = CountOf(control, control::GetSignCertCount) == 0;
  if (noSign) signCert.reset();
  const bool noEncrypt = CountOf(control, control::GetEncryptCertCount) == 0;
  if (noEncrypt) encryptCert.reset();
  if (noSign && noEncrypt) currentCert.reset();
  if (currentDevice && !IsValid(currentDevice)) currentDevice.reset();
  for (ObjectPtr* cert : {&currentCert, &signCert, &encryptCert}) {
    if (!*cert) continue;
    ObjectPtr device = ObjectOf(*cert, cert::GetDevice);
    if (!device || !IsValid(device)) cert->reset();
  }
  return true;
}

int32_t P11Control::Select(const Operation& op, bool refresh, ObjectPtr& into,
                           std::vector<Variant> args, std::string& msg) {
  if (!EnsureControl()) {
    msg = errorText;
    return -1;
  }
  if (refresh) RefreshSelections();
  into.reset();
  Variant v;
  int32_t rc = Call(control, op, std::move(args), &v, msg);
  if (rc == 0) into = v.object();
  return rc;
}

int32_t P11Control::SelectCert(std::string& msg) {
  int32_t rc = Select(control::SelectCert, true, currentCert, {}, msg);
  if (rc == 0 && currentCert) currentDevice = ObjectOf(currentCert, cert::GetDevice);
  return rc;
}

int32_t P11Control::SelectSignCert(std::string& msg) {
  int32_t rc = Select(control::SelectSignCert, false, signCert, {}, msg);
  if (rc == 0) currentCert = signCert;
  return rc;
}

int32_t P11Control::SelectCryptCert(std::string& msg) {
  int32_t rc = Select(control::SelectCryptCert, true, encryptCert, {}, msg);
  if (rc == 0) currentCert = encryptCert;
  return rc;
}

int32_t P11Control::SelectDevice(std::string& msg) {
  return Select(control::SelectDevice, true, currentDevice, {}, msg);
}

int32_t P11Control::UseSignCertByIndex(int32_t index, std::string& msg) {
  currentCert.reset();  // none is kept without a control
  int32_t rc = Select(control::GetSignCert, false, signCert, {Variant::I4(index)}, msg);
  if (rc == 0) currentCert = signCert;
  return rc;
}

int32_t P11Control::DeviceOfCurrentSelection(std::string& msg) {
  if (!currentDevice && currentCert) currentDevice = ObjectOf(currentCert, cert::GetDevice);
  if (!currentDevice) {
    if (int32_t rc = SelectDevice(msg); rc != 0) return rc;
  }
  msg.clear();
  return 0;
}

ObjectPtr P11Control::FindDeviceBySN(const std::string& sn) {
  const int32_t n = CountOf(control, control::GetDeviceCount);
  for (int32_t i = 0; i < n; ++i) {
    // A position the control cannot hand out ends the walk, as the listing's does.
    ObjectPtr device = ObjectOf(control, control::GetDevice, {Variant::I4(i)});
    if (!device) break;
    Variant v;
    if (InvokeQuietly(device, device::GetSN, {}, &v) == automation::S_OK &&
        BstrToAnsi(v.bstr()) == sn) {
      return device;
    }
  }
  return nullptr;
}

ObjectPtr P11Control::FindCertBySN(const std::string& sn, int kind) {
  const Operation* count = nullptr;
  const Operation* item = nullptr;
  switch (kind) {
    case 1:
      count = &control::GetSignCertCount, item = &control::GetSignCert;
      break;
    case 2:
      count = &control::GetEncryptCertCount, item = &control::GetEncryptCert;
      break;
    case 3:
      count = &control::GetCertCount, item = &control::GetCert;
      break;
    default:
      return nullptr;
  }
  const int32_t n = CountOf(control, *count);
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr c = ObjectOf(control, *item, {Variant::I4(i)});
    if (!c) break;
    Variant v;
    if (InvokeQuietly(c, cert::GetCertSN, {}, &v) == automation::S_OK &&
        BstrToAnsi(v.bstr()) == sn) {
      return c;
    }
  }
  return nullptr;
}

ObjectPtr P11Control::FindDeviceOfCertSN(const std::string& sn) {
  ObjectPtr c = FindCertBySN(sn, 3);
  return c ? ObjectOf(c, cert::GetDevice) : nullptr;
}

void P11Control::LastErrorText(std::string& msg) { msg = frame::ErrorDescription(); }

int32_t P11Control::Call(const ObjectPtr& object, const Operation& op, std::vector<Variant> args,
                         Variant* out, std::string& msg) {
  try {
    Variant result;
    int32_t rc = Invoke(object, op, std::move(args), &result);
    if (rc != 0) {
      LastErrorText(msg);
      return rc;
    }
    msg.clear();
    if (out) *out = std::move(result);
    return 0;
  } catch (...) {
    LastErrorText(msg);
    return -1;
  }
}

int32_t P11Control::RegisterCallback(const char* context, KLWSCallback callback) {
  if (!EnsureControl()) return -1;
  if (eventThread_.joinable()) {
    if (eventThreadDone_->load()) {
      std::fputs("callback thread is finished!\n", stdout);
      eventThread_.join();
      eventQueue_.reset();
      sink_->Set(nullptr, nullptr);
      sink_.reset();
    } else {
      std::fputs("callback thread is alive!\n", stdout);
    }
  }
  if (sink_) {
    sink_->Set(context, callback);
  } else {
    sink_ = std::make_unique<P11CallBack>(context, callback);
  }
  if (!eventThread_.joinable()) {
    eventQueue_ = std::make_shared<automation::MessageQueue>();
    eventThreadDone_ = std::make_shared<std::atomic<bool>>(false);
    eventThread_ = std::thread(EventLoop, sink_.get(), eventQueue_, eventThreadDone_);
  }
  return 0;
}

}  // namespace plugins::p11
