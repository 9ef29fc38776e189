#include <cstdio>
#include <string>

#include "platform/automation/automation.h"

namespace platform::automation {

std::string ResultText(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "操作成功完成。";
    case E_NOTIMPL:
      return "未实现";
    case E_POINTER:
      return "无效指针";
    case E_FAIL:
      return "未指定的错误";
    case E_OUTOFMEMORY:
      return "内存资源不足，无法完成此操作。";
    case E_INVALIDARG:
      return "参数错误。";
    case DISP_E_UNKNOWNNAME:
      return "未知名称。";
    case DISP_E_TYPEMISMATCH:
      return "类型不匹配。";
    case DISP_E_BADPARAMCOUNT:
      return "无效的参数数目。";
    case REGDB_E_CLASSNOTREG:
      return "没有注册类";
    case CO_E_NOTINITIALIZED:
      return "尚未调用 CoInitialize。";
    case CO_E_DLLNOTFOUND:
      return "找不到类的 DLL";
    case CO_E_ERRORINDLL:
      return "DLL 中出错";
    default:
      break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "未知错误 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace platform::automation
