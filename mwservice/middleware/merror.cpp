#include "mwservice/middleware/merror.h"

#include <cstdio>
#include <mutex>

namespace mw::middleware {
namespace {

std::mutex g_mu;
std::string g_site = "https://www.zavro.cn";

const char* Message(uint32_t code) {
  switch (code) {
    case ErrParam:
      return "参数错误";
    case ErrNoCertPlugged:
      return "请将您的数字证书插到电脑上";
    case ErrCertNotExist:
      return "数字证书不存在";
    case ErrParseCert:
      return "解析证书错误";
    case ErrCertItemNotExist:
      return "指定的证书项目不存在";
    case ErrNoPrivateKey:
      return "无法找到私钥";
    case ErrWrongPassword:
      return "密码不正确";
    case ErrPasswordLocked:
      return "密码已经被锁定";
    case ErrUserCancel:
      return "用户取消操作";
    case ErrGetContainer:
      return "获取密钥容器失败";
    case ErrEncrypt:
      return "加密失败";
    case ErrKeyUsage:
      return "密钥用法不正确";
    case ErrKeyLength:
      return "密钥长度不正确";
    case ErrDataNotExist:
      return "指定的数据不存在";
    case ErrOpenFile:
      return "打开文件失败";
    case ErrFileTooLarge:
      return "文件太大";
    case ErrBase64Decode:
      return "Base64解码失败";
    case ErrWriteFile:
      return "写入文件失败";
    case ErrDeleteFile:
      return "删除文件失败";
    case ErrOpenUrl:
      return "打开网址失败";
    case ErrRunProgram:
      return "执行程序失败";
    case ErrRegistryItemNotExist:
      return "注册表项目不存在";
    case ErrHashInit:
      return "初始化哈希句柄失败";
    case ErrHashCompute:
      return "计算哈希值时发生错误";
    case ErrHashNotInit:
      return "哈希句柄未初始化";
    case ErrLicenseFile:
      return "授权文件不正确";
    case ErrNoPermission:
      return "缺少该操作的权限";
    case ErrBufferTooSmall:
      return "缓冲区太小";
    case ErrCreateObject:
      return "创建内部对象失败";
    case ErrChangePasswordFirst:
      return "请先修改密码";
    case ErrBadInput:
      return "输入的数据不正确";
    case ErrConnectCryptoService:
      return "链接数字证书密码服务程序失败";
    case ErrOpenCertStore:
      return "打开证书库失败";
    case ErrSetCertProperty:
      return "设置证书属性失败";
    case ErrAddCertToSystem:
      return "把证书添加到操作系统时发生错误";
    case ErrOsNotSupported:
      return "操作系统不支持";
    case ErrProtectedMode:
      return "您的浏览器运行在保护模式下，无法使用数字证书。\n请修改您的浏览器设置，暂时关闭保护模"
             "式。";
    case ErrBadSignature:
      return "数字签名不正确";
    case ErrVerifyInternal:
      return "验证签名时发生内部错误";
    case ErrAbnormalExit:
      return "异常退出";
    case ErrUnsupportedAlg:
      return "不支持该算法";
    case ErrGenerateKey:
      return "生成密钥失败";
    case ErrEncrypting:
      return "加密过程中发生错误";
    case ErrEncryptInit:
      return "加密初始化过程中发生错误";
    case ErrDecrypting:
      return "解密过程中发生错误";
    case ErrDecrypting2:
      return "解密过程中发生错误";
    case ErrImportKey:
      return "导入密钥过程中发生错误";
    case ErrExportKey:
      return "导出密钥过程中发生错误";
    case ErrFileSeek:
      return "设置文件当前位置时发生错误";
    case ErrFileSetSize:
      return "设置文件大小时发生错误";
    case ErrFileMove:
      return "移动文件时发生错误";
    case ErrLoadLibrary:
      return "加载库文件时发生错误";
    case ErrOperationNotSupported:
      return "不支持此操作";
    case ErrDevice:
      return "硬件设备操作失败";
    case ErrCreateRegistryItem:
      return "创建注册表项失败";
    case ErrProcess:
      return "进程操作失败";
    case ErrCompress:
      return "压缩失败";
    case ErrInvalidPassword:
      return "密码不合法";
    case ErrPasswordCache:
      return "密码缓存不可用";
    case ErrConfig:
      return "配置不正确";
    case ErrNoDecryptCert:
      return "未找到正确的解密证书";
    case ErrNoUi:
      return "没有设置中间件UI实现";
    case ErrAddDriver:
      return "添加设备驱动失败";
    case ErrNoDeviceSelected:
      return "没有选择设备";
    case ErrNoCertSelected:
      return "没有选择证书";
    default:
      return nullptr;
  }
}

}  // namespace

void SetDownloadSite(const std::string& address) {
  std::lock_guard lock(g_mu);
  g_site = address;
}

std::string DownloadSite() {
  std::lock_guard lock(g_mu);
  return g_site;
}

Error MError(uint32_t code) {
  if (code == ErrClientTooOld) {
    return Error::Program(code,
                          "您的客户端软件版本太低，请从" + DownloadSite() + "网站下载最新版本");
  }
  if (code == ErrUnsupportedCert) {
    return Error::Program(code, "您插入了当前软件不支持的数字证书，\n请从" + DownloadSite() +
                                    "上下载并安装完整版“Lumvet”软件。");
  }
  if (const char* m = Message(code)) return Error::Program(code, m);
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return Error::Program(code, buf);
}

}  // namespace mw::middleware
