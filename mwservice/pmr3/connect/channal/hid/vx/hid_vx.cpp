#include "mwservice/pmr3/connect/channal/hid/vx/hid_vx.h"

#include <dlfcn.h>

namespace mw::pmr3::connect::channal::hid::vx {

int HidVxLibrary::Load(const char* path) {
  // RTLD_LOCAL: the vendor's names stay out of the service's own symbol space.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return -1;
  open_.store(reinterpret_cast<NoArg>(::dlsym(handle, "WYQ_Open")));
  read_.store(reinterpret_cast<WithBuf>(::dlsym(handle, "WYQ_Read")));
  write_.store(reinterpret_cast<WithBuf>(::dlsym(handle, "WYQ_Write")));
  close_.store(reinterpret_cast<NoArg>(::dlsym(handle, "WYQ_Close")));
  return 0;
}

int HidVxLibrary::Open() {
  auto f = open_.load();
  return f ? f() : -1;
}

int HidVxLibrary::Read(uint8_t* buf) {
  auto f = read_.load();
  return f ? f(buf) : -1;
}

int HidVxLibrary::Write(uint8_t* buf) {
  auto f = write_.load();
  return f ? f(buf) : -1;
}

int HidVxLibrary::Close() {
  auto f = close_.load();
  return f ? f() : -1;
}

HidVxLibrary& ProcessHidVx() {
  static HidVxLibrary lib;
  return lib;
}

int loadHidVX(const char* path) { return ProcessHidVx().Load(path); }
int hidVXOpen() { return ProcessHidVx().Open(); }
int hidVXRead(uint8_t* buf) { return ProcessHidVx().Read(buf); }
int hidVXWrite(uint8_t* buf) { return ProcessHidVx().Write(buf); }
int hidVXClose() { return ProcessHidVx().Close(); }

}  // namespace mw::pmr3::connect::channal::hid::vx
