// Wrappers on files, folders, registry values and identifiers, all through the control's
// utility object: the plug-in itself touches no file. Paths and contents arrive in Base64
// and reach the control as texts of the ANSI code page; registry texts go through the
// control's own Base64.
#include <initializer_list>

#include "plugins/frame/base64.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

// A path in Base64 as the ANSI text it encodes. A NUL inside would cut it short on its way
// to the file system: such a path is refused.
bool PathOf(const std::string& b64, std::string& path, std::string& msg) {
  path = frame::Base64Decode(b64);
  if (path.find('\0') == std::string::npos) return true;
  Refuse(u"参数不正确", msg);
  return false;
}

int32_t OnPaths(P11Control& b, const Operation& op, std::initializer_list<std::string> pathsB64,
                std::string& msg) {
  std::vector<Variant> args;
  for (const auto& p : pathsB64) {
    std::string path;
    if (!PathOf(p, path, msg)) return -1;
    args.push_back(Text(path));
  }
  return OnUtility(b, op, std::move(args), msg);
}

// A text of the control in Base64 of its ANSI form; a text that gives nothing in the ANSI
// code page: -1 and `failed`.
int32_t TextInB64(const Variant& v, std::string& b64, const char16_t* failed, std::string& msg) {
  const std::string text = Out(v, Enc::Cp);
  if (text.empty() && !v.bstr().empty()) return Refuse(failed, msg);
  b64 = frame::Base64Encode(text);
  return 0;
}

// The bytes of a Base64 text through the control's decoder, read up to the first NUL as the
// control's buffer is.
int32_t DecodeB64(P11Control& b, const std::string& b64, std::string& bytes, std::string& msg) {
  Variant v;
  const int32_t rc =
      b.Call(b.utility, utility::DecodeB64,
             {Text(b64), Variant::I4(static_cast<int32_t>(b64.size() + 1))}, &v, msg);
  bytes = rc == 0 ? v.bytes().substr(0, v.bytes().find('\0')) : std::string();
  return rc;
}

int32_t RegPlace(P11Control& b, const std::string& keyB64, const std::string& nameB64,
                 std::vector<Variant>& args, std::string& msg) {
  std::string key, name;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (int32_t rc = DecodeB64(b, keyB64, key, msg); rc != 0) return rc;
  if (int32_t rc = DecodeB64(b, nameB64, name, msg); rc != 0) return rc;
  args = {Text(key), Text(name)};
  return 0;
}

}  // namespace

int32_t ReadAnsiFile(P11Control& b, const std::string& pathB64, std::string& contentB64,
                     std::string& msg) {
  contentB64.clear();
  std::string path;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (!PathOf(pathB64, path, msg)) return -1;
  Variant v;
  if (int32_t rc = b.Call(b.utility, utility::ReadAnsiFile, {Text(path)}, &v, msg); rc != 0) {
    return rc;
  }
  return TextInB64(v, contentB64, u"Read ANSI file failed!", msg);
}

int32_t WriteAnsiFile(P11Control& b, const std::string& pathB64, const std::string& contentB64,
                      std::string& msg) {
  std::string path;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (!PathOf(pathB64, path, msg)) return -1;
  // Bytes that are no text of the code page would reach the file as something else.
  auto wpath = AnsiToBstrChecked(path);
  auto wcontent = AnsiToBstrChecked(frame::Base64Decode(contentB64));
  if (!wpath || !wcontent) {
    msg = "Write ANSI file failed!";
    return -1;
  }
  return CallNone(b, b.utility, utility::WriteAnsiFile,
                  {Variant::BStr(*wpath), Variant::BStr(*wcontent)}, msg);
}

int32_t DeleteFile(P11Control& b, const std::string& pathB64, std::string& msg) {
  return OnPaths(b, utility::DeleteFile, {pathB64}, msg);
}

int32_t CreateDir(P11Control& b, const std::string& pathB64, std::string& msg) {
  return OnPaths(b, utility::CreateDir, {pathB64}, msg);
}

int32_t DeleteDir(P11Control& b, const std::string& pathB64, std::string& msg) {
  return OnPaths(b, utility::DeleteDir, {pathB64}, msg);
}

int32_t MoveDir(P11Control& b, const std::string& srcB64, const std::string& dstB64,
                std::string& msg) {
  return OnPaths(b, utility::MoveDir, {srcB64, dstB64}, msg);
}

int32_t FileExists(P11Control& b, const std::string& pathB64, int32_t& result, std::string& msg) {
  result = 0;
  std::string path;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (!PathOf(pathB64, path, msg)) return -1;
  return CallBool(b, b.utility, utility::FileExists, {Text(path)}, result, msg);
}

int32_t GetFolderPath(P11Control& b, int32_t folderId, std::string& pathB64, std::string& msg) {
  pathB64.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  Variant v;
  if (int32_t rc = b.Call(b.utility, utility::GetFolderPath, {Variant::I4(folderId)}, &v, msg);
      rc != 0) {
    return rc;
  }
  return TextInB64(v, pathB64, u"GetFolderPath failed!", msg);
}

int32_t GenerateGUID(P11Control& b, std::string& guid, std::string& msg) {
  guid.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  Variant v;
  if (int32_t rc = b.Call(b.utility, utility::GenerateGUID, {}, &v, msg); rc != 0) return rc;
  if (v.type() != platform::automation::VarType::BStr) return Refuse(u"Generate GUID failed!", msg);
  guid = Out(v, Enc::Cp);
  return 0;
}

int32_t ReadRegB64(P11Control& b, const std::string& keyB64, const std::string& nameB64,
                   RegValue& value, std::string& msg) {
  value = std::monostate{};
  std::vector<Variant> args;
  if (int32_t rc = RegPlace(b, keyB64, nameB64, args, msg); rc != 0) return rc;
  Variant v;
  if (int32_t rc = b.Call(b.utility, utility::ReadRegB64, std::move(args), &v, msg); rc != 0) {
    return rc;
  }
  using platform::automation::VarType;
  if (v.type() == VarType::I4) {
    value = v.i4();
  } else if (v.type() == VarType::BStr) {
    const std::string utf8 = BstrToUtf8(v.bstr());
    std::string b64;
    const int32_t rc = CallText(
        b, b.utility, utility::EncodeB64,
        {Variant::Bytes(utf8), Variant::I4(static_cast<int32_t>(utf8.size()))}, Enc::Cp, b64, msg);
    if (rc != 0) return rc;
    value = std::move(b64);
  }
  return 0;
}

int32_t WriteRegB64(P11Control& b, const std::string& keyB64, const std::string& nameB64,
                    const RegValue& value, std::string& msg) {
  std::vector<Variant> args;
  if (int32_t rc = RegPlace(b, keyB64, nameB64, args, msg); rc != 0) return rc;
  if (const auto* n = std::get_if<int32_t>(&value)) {
    args.push_back(Variant::I4(*n));
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    std::string utf8;
    if (int32_t rc = DecodeB64(b, *text, utf8, msg); rc != 0) return rc;
    args.push_back(Text(Utf8ToAnsi(utf8)));
  } else {
    return 0;
  }
  return CallNone(b, b.utility, utility::WriteRegB64, std::move(args), msg);
}

}  // namespace plugins::p11::wrap
