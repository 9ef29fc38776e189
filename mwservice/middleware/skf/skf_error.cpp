#include "mwservice/middleware/skf/skf_error.h"

#include <cstdio>

namespace mw::middleware::skf {
namespace {

struct Row {
  uint32_t code;
  const char* name;
  const char* desc;        // full message, or nullptr
  const char* desc_short;  // short message, or nullptr
};

#define FULL(code, name, text) \
  { code, name, text, nullptr }
#define SHORT(code, name, text) \
  { code, name, nullptr, text }

constexpr Row kRows[] = {
    FULL(0x00000000, "SAR_OK", "操作成功"),
    SHORT(0x0A000001, "SAR_FAIL", "操作失败"),
    SHORT(0x0A000002, "SAR_UNKNOWNERR", "未知错误"),
    SHORT(0x0A000003, "SAR_NOTSUPPORTYETERR", "设备不支持此功能"),
    SHORT(0x0A000004, "SAR_FILEERR", "设备文件错误"),
    SHORT(0x0A000005, "SAR_INVALIDHANDLEERR", "无效句柄"),
    SHORT(0x0A000006, "SAR_INVALIDPARAMERR", "无效参数"),
    SHORT(0x0A000007, "SAR_READFILEERR", "读取文件错误"),
    SHORT(0x0A000008, "SAR_WRITEFILEERR", "写文件错误"),
    SHORT(0x0A000009, "SAR_NAMELENERR", "名称长度错误"),
    SHORT(0x0A00000A, "SAR_KEYUSAGEERR", "密钥用法错误"),
    SHORT(0x0A00000B, "SAR_MODULUSLENERR", "模数长度错误"),
    SHORT(0x0A00000C, "SAR_NOTINITIALIZEERR", "未初始化"),
    SHORT(0x0A00000D, "SAR_OBJERR", "对象错误"),
    SHORT(0x0A00000E, "SAR_MEMORYERR", "内存错误"),
    SHORT(0x0A00000F, "SAR_TIMEOUTERR", "操作超时"),
    SHORT(0x0A000010, "SAR_INDATALENERR", "输入数据长度错误"),
    SHORT(0x0A000011, "SAR_INDATAERR", "输入数据错误"),
    SHORT(0x0A000012, "SAR_GENRANDERR", "生成随机数错误"),
    SHORT(0x0A000013, "SAR_HASHOBJERR", "摘要对象错误"),
    SHORT(0x0A000014, "SAR_HASHERR", "摘要错误"),
    SHORT(0x0A000015, "SAR_GENRSAKEYERR", "生成RSA密钥对错误"),
    SHORT(0x0A000016, "SAR_RSAMODULUSLENERR", "RSA模长度错误"),
    SHORT(0x0A000017, "SAR_CSPIMPRTPUBKEYERR", "CSP服务导入公钥错误"),
    SHORT(0x0A000018, "SAR_RSAENCERR", "RSA加密错误"),
    SHORT(0x0A000019, "SAR_RSADECERR", "RSA解密错误"),
    SHORT(0x0A00001A, "SAR_HASHNOTEQUALERR", "HASH值不相等"),
    SHORT(0x0A00001B, "SAR_KEYNOTFOUNTERR", "找不到对应的密钥"),
    SHORT(0x0A00001C, "SAR_CERTNOTFOUNTERR", "找不到对应的证书"),
    SHORT(0x0A00001D, "SAR_NOTEXPORTERR", "对象未导出"),
    SHORT(0x0A00001E, "SAR_DECRYPTPADERR", "解密时填充错误"),
    SHORT(0x0A00001F, "SAR_MACLENERR", "MAC长度错误"),
    SHORT(0x0A000020, "SAR_BUFFER_TOO_SMALL", "缓冲区太小"),
    SHORT(0x0A000021, "SAR_KEYINFOTYPEERR", "密钥类型错误"),
    SHORT(0x0A000022, "SAR_NOT_EVENTERR", "无事件错误"),
    SHORT(0x0A000023, "SAR_DEVICE_REMOVED", "设备已移除"),
    FULL(0x0A000024, "SAR_PIN_INCORRECT", "设备密码错误"),
    FULL(0x0A000025, "SAR_PIN_LOCKED", "设备密码已锁死"),
    FULL(0x0A000026, "SAR_PIN_INVALID", "设备密码无效"),
    SHORT(0x0A000027, "SAR_PIN_LEN_RANGE", "设备密码长度错误"),
    FULL(0x0A000028, "SAR_USER_ALREADY_LOGGED_IN", "用户已登录"),
    SHORT(0x0A000029, "SAR_USER_PIN_NOT_INITIALIZED", "没有初始化用户口令"),
    SHORT(0x0A00002A, "SAR_USER_TYPE_INVALID", "密码类型错误"),
    SHORT(0x0A00002B, "SAR_APPLICATION_NAME_INVALID", "应用名称无效"),
    SHORT(0x0A00002C, "SAR_APPLICATION_EXISTS", "应用已存在"),
    FULL(0x0A00002D, "SAR_USER_NOT_LOGGED_IN", "设备还没有登录"),
    SHORT(0x0A00002E, "SAR_APPLICATION_NOT_EXISTS", "应用不存在"),
    SHORT(0x0A00002F, "SAR_FILE_ALREADY_EXIST", "文件已存在"),
    SHORT(0x0A000030, "SAR_NO_ROOM", "设备空间不足"),
    SHORT(0xE0500001, "EPSR_SECURITY_NOT_FULLFILL", "安全环境未初始化"),
    SHORT(0xE0500003, "EPSR_KEY_NOT_FOUND", "密钥不存在"),
    SHORT(0xE0500004, "EPSR_FILE_NO_FREE_SPACE", "文件空间不足"),
    SHORT(0xE0500005, "EPSR_CONTAINER_HANDLE_INVALID", "容器句柄无效"),
    SHORT(0xE0500006, "EPSR_APP_HANDLE_INVALID", "应用句柄无效"),
    SHORT(0xE0500007, "EPSR_KEY_INDEX_INVALID", "密钥索引无效"),
    SHORT(0xE0500008, "EPSR_BAD_DATA", "数据错误"),
    SHORT(0xE0500009, "EPSR_BAD_LENGTH", "数据长度错误"),
    SHORT(0xE050000A, "EPSR_MORE_DATA", "需要更多数据"),
    FULL(0x0C000001, "SAR_USER_CANCELED", "用户取消操作"),
    SHORT(0x0C000002, "SAR_INVALID_DATA_FORMAT", "数据格式不正确"),
    SHORT(0x0C000003, "SAR_INVALID_DATA_ENCODE", "数据编码错误"),
    SHORT(0x0C000004, "SAR_SIGN_FAILED", "签名失败"),
    SHORT(0x0C000005, "SAR_DECRYPT_FAILED", "解密失败"),
    FULL(0x0D000001, "SAR_SKFM_BINDINFO_NOT_FOUND", "证书未连接，请通过Lumvet重新扫码连接证书"),
    FULL(0x0D000002, "SAR_SKFM_SIGN_UKEY_OUTOFDATE", "签名错误，您的USB KEY已过期，请先延期"),
};

#undef FULL
#undef SHORT

static_assert(std::size(kRows) == 65);

const Row* Find(uint64_t code) {
  for (const Row& r : kRows) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

std::string Hex(uint64_t code) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0X%02llX", static_cast<unsigned long long>(code));
  return buf;
}

}  // namespace

std::string SkfError::Error() const {
  const Row* r = Find(num_);
  if (r == nullptr) return "设备驱动层返回错误，错误号:" + Hex(num_);
  if (r->desc != nullptr) return r->desc;
  if (r->desc_short != nullptr) return std::string("设备驱动层返回错误:") + r->desc_short;
  return std::string("设备驱动层返回错误，错误号:") + r->name + "(" + Hex(num_) + ")";
}

mw::Error SkfError::ToError() const {
  return mw::Error(ErrorKind::Skf, static_cast<uint32_t>(num_), Error());
}

std::string SkfErrorName(uint32_t code) {
  const Row* r = Find(code);
  return r ? r->name : "";
}

std::optional<uint32_t> SkfCode(const mw::Error& e) {
  if (e.kind != ErrorKind::Skf) return std::nullopt;
  return e.code;
}

}  // namespace mw::middleware::skf
