#include "mwservice/middleware/skf/skf_driver.h"

#include <cstdio>

#include "mwservice/common/log.h"
#include "mwservice/middleware/skf/skf_driver_internal.h"
#include "mwservice/middleware/skf/skf_loader.h"

namespace mw::middleware::skf {
namespace detail {

std::mutex& LoadLock() {
  static std::mutex m;
  return m;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[256];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

std::string RawBytes(const Bytes& b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out.push_back(' ');
    out += std::to_string(b[i]);
  }
  out.push_back(']');
  return out;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(' ');
    out += names[i];
  }
  out.push_back(']');
  return out;
}

std::vector<std::string> SplitNames(const Bytes& buf) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= buf.size(); ++i) {
    if (i == buf.size() || buf[i] == 0) {
      if (i > start)
        names.emplace_back(reinterpret_cast<const char*>(buf.data()) + start, i - start);
      start = i + 1;
    }
  }
  return names;
}

}  // namespace detail

using namespace detail;

namespace {

// A length query reporting more than this is taken as a faulty library, not allocated.
constexpr ULONG kMaxQueriedLen = 256u << 20;

void Line(const std::string& text) { log::Output(std::source_location::current(), text); }

std::string LogText(std::string head, std::string_view name, std::string_view details) {
  head.push_back(' ');
  head += name;
  head.push_back(' ');
  head += details;
  return head;
}

}  // namespace

Result<std::shared_ptr<SKFDriver>> SKFDriver::New(std::string driverName, std::string deviceName,
                                                  std::string libPath, bool debug) {
  std::lock_guard lock(LoadLock());
  if (debug) Line("SKF-" + driverName + " load skf " + libPath + " begin");
  int32_t id = 0;
  // A path with a zero byte inside would name another file.
  ULONG rc =
      libPath.find('\0') == std::string::npos ? native::loadSkf(libPath.c_str(), &id) : SAR_FAIL;
  if (rc != SAR_OK) {
    if (debug) {
      Line("SKF-" + driverName + " [ERROR]: load skf " + libPath + Format(", err=0x%x", rc));
    }
    return Fail(SkfError(rc));
  }
  if (debug) Line("SKF-" + driverName + " load skf " + libPath + Format(" success, id=%d", id));
  return std::make_shared<SKFDriver>(Token{}, std::move(driverName), std::move(deviceName),
                                     std::move(libPath), id, debug);
}

SKFDriver::SKFDriver(Token, std::string driverName, std::string deviceName, std::string libPath,
                     int32_t id, bool debug)
    : DriverName(std::move(driverName)),
      DeviceName(std::move(deviceName)),
      SKFLibPath(std::move(libPath)),
      Debug(debug),
      id_(id) {}

SKFDriver::~SKFDriver() {
  // The loop's thread holds a reference while it runs: here it has ended, or it is ending
  // on this very thread, having dropped the last reference.
  if (waitThread_.joinable()) {
    if (waitThread_.get_id() == std::this_thread::get_id()) {
      waitThread_.detach();
    } else {
      waitThread_.join();
    }
  }
  // A subscriber call that dropped the last reference runs this on its own task, which is
  // not waited for.
  eventTasks_.Wait();
  if (id_.load() != 0) Unload();
}

void SKFDriver::Unload() {
  std::lock_guard lock(LoadLock());
  int32_t id = id_.load();
  if (id == 0) return;
  bool stuck = false;
  {
    std::unique_lock lk(waitMu_);
    if (!waitCv_.wait_for(lk, UnloadWaitTimeout, [&] { return !loopRunning_; })) {
      // Closing the library now would pull its code from under the waiting thread.
      pendingUnload_ = id;
      stuck = true;
    } else if (waitThread_.joinable() && waitThread_.get_id() != std::this_thread::get_id()) {
      waitThread_.join();
    }
  }
  id_.store(0);
  if (stuck) {
    logError("Unload",
             Error::Text(Format(
                 "device-event wait did not return, slot %d is given back when it does", id)));
    return;
  }
  native::unloadSkf(id);
  logDebug("Unload", Format("Unload id=%d, driverName=%s", id, DriverName.c_str()));
}

void SKFDriver::log(std::string_view name, std::string_view details) const {
  Line(LogText("SKF-" + DriverName, name, details));
}

void SKFDriver::logDebug(std::string_view name, std::string_view details) const {
  if (Debug) Line(LogText("[DEBUG] SKF " + DriverName, name, details));
}

Error SKFDriver::logError(std::string_view name, const Error& err) const {
  Line("SKF-" + DriverName + " [ERROR] funName=" + std::string(name) + ", error=" + err.What());
  return err;
}

Error SKFDriver::skfFail(std::string_view name, uint32_t code) const {
  return logError(name, SkfError(code));
}

ULONG SKFDriver::run(std::string_view name, std::string_view enter,
                     const std::function<ULONG()>& call) const {
  if (!Debug) return call();  // no lines to make
  logDebug(std::string(name) + " enter", enter);
  ULONG rc = call();
  logDebug(std::string(name) + " leave", Format("ret=0x%x", rc));
  return rc;
}

Status SKFDriver::check(std::string_view name, ULONG rc, std::string_view okLine) const {
  if (rc != SAR_OK) return Fail(skfFail(name, rc));
  if (!okLine.empty()) log(name, okLine);
  return {};
}

Error SKFDriver::refuse(std::string_view name, std::string_view enter,
                        std::string_view what) const {
  logDebug(std::string(name) + " enter", enter);
  return Error::Text("参数错误:" + std::string(what));
}

Result<Bytes> SKFDriver::trimmed(std::string_view name, Bytes buf, ULONG reported) const {
  if (reported > buf.size()) {
    return Fail(logError(name, Error::Text(Format("设备驱动返回的数据长度%u超出缓冲区长度%zu",
                                                  reported, buf.size()))));
  }
  buf.resize(reported);
  return buf;
}

struct SKFDriver::ListTexts {
  const char* name;        // operation name
  const char* secondName;  // the error name of the second call
  const char* lenKey;      // "namesLen"
  const char* firstLeave;  // printf form of the first leave details (code, length)
  const char* listKey;     // "devNames"
  const char* what;        // "device"
  const char* found;       // "find device "
};

Result<std::vector<std::string>> SKFDriver::readList(const ListTexts& t, const ListCall& call) {
  ULONG len = 0;
  logDebug(std::string(t.name) + " enter", std::string(t.lenKey) + "=0");
  ULONG rc = call(nullptr, &len);
  logDebug(std::string(t.name) + " leave", Format(t.firstLeave, rc, len));
  if (rc != SAR_OK) return Fail(skfFail(t.name, rc));
  if (len == 0) {
    log(t.name, std::string("no ") + t.what);
    return std::vector<std::string>{};
  }
  if (len > kMaxQueriedLen) {
    return Fail(logError(t.name, Error::Text(Format("设备驱动返回的数据长度%u过大", len))));
  }
  Bytes buf(len, 0);
  ULONG len2 = len;
  logDebug(std::string(t.name) + " enter", Format("%s=%u", t.lenKey, len));
  rc = call(reinterpret_cast<LPSTR>(buf.data()), &len2);
  logDebug(std::string(t.name) + " leave", Format("ret=0x%x, %s=", rc, t.listKey) + RawBytes(buf));
  if (rc != SAR_OK) return Fail(skfFail(t.secondName, rc));
  if (len2 > len) {
    return Fail(logError(
        t.secondName, Error::Text(Format("设备驱动返回的数据长度%u超出缓冲区长度%u", len2, len))));
  }
  // The whole buffer of the first length is split, whatever the second call reported.
  std::vector<std::string> names = SplitNames(buf);
  log(t.name, t.found + NameList(names));
  return names;
}

Result<Bytes> SKFDriver::lengthQuery(std::string_view name, bool trimToSecond,
                                     const QueryCall& call) {
  ULONG len = 0;
  ULONG rc = run(name, "dataLen=0", [&] { return call(nullptr, &len); });
  if (rc != SAR_OK) return Fail(skfFail(name, rc));
  if (len == 0) return Fail(logError(name, Error::Text("设备驱动返回的数据长度为0")));
  if (len > kMaxQueriedLen) {
    return Fail(logError(name, Error::Text(Format("设备驱动返回的数据长度%u过大", len))));
  }
  Bytes buf(len, 0);
  ULONG len2 = len;
  rc = run(name, Format("dataLen=%u", len), [&] { return call(buf.data(), &len2); });
  if (rc != SAR_OK) return Fail(skfFail(name, rc));
  if (len2 > len) return trimmed(name, std::move(buf), len2);
  if (trimToSecond) buf.resize(len2);
  return buf;
}

// --- Lists ---------------------------------------------------------------------------------

Result<std::vector<std::string>> SKFDriver::EnumDev() {
  static const ListTexts t{"EnumDev",  "EunmDev", "namesLen",    "ret=0x%x",
                           "devNames", "device",  "find device "};
  int32_t id = Id();
  return readList(t, [id](LPSTR buf, ULONG* len) { return native::enumDev(id, 1, buf, len); });
}

Result<std::vector<std::string>> SKFDriver::EnumApplication(HDev dev) {
  static const ListTexts t{"EnumApplication",          "EnumApplication", "appNamesLen",
                           "ret=0x%x, appNamesLen=%u", "appNames",        "application",
                           "find application "};
  int32_t id = Id();
  return readList(t, [id, dev](LPSTR buf, ULONG* len) {
    return native::enumApplication(id, H(dev), buf, len);
  });
}

Result<std::vector<std::string>> SKFDriver::EnumContainer(HApp app) {
  static const ListTexts t{"EnumContainer",  "EnumContainer", "containerNamesLen", "ret=0x%x",
                           "containerNames", "container",     "find container "};
  int32_t id = Id();
  return readList(
      t, [id, app](LPSTR buf, ULONG* len) { return native::enumContainer(id, H(app), buf, len); });
}

Result<std::vector<std::string>> SKFDriver::EnumFiles(HApp app) {
  static const ListTexts t{"EnumFiles", "EnumFiles", "fileNameLen", "ret=0x%x, fiileNameLen=%u",
                           "fileNames", "files",     "find files "};
  int32_t id = Id();
  return readList(
      t, [id, app](LPSTR buf, ULONG* len) { return native::enumFiles(id, H(app), buf, len); });
}

}  // namespace mw::middleware::skf
