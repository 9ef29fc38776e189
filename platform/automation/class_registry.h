#pragma once
// Creating a control by its class: HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE, names under
//   SOFTWARE\Classes\<ProgID>\CLSID                 (default value) the class "{...}"
//   SOFTWARE\Classes\CLSID\{...}\InprocServer32    (default value) the library's full path
// The registry is read afresh on every creation, so a class registered later is found
// without a restart; a library once loaded stays loaded.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/automation/automation.h"

namespace platform::automation {

tl::expected<std::string, HRESULT> ClsidFromProgId(std::string_view progId);
tl::expected<std::string, HRESULT> LibraryOfClass(std::string_view clsid);

// REGDB_E_CLASSNOTREG for a class the registry does not know, CO_E_DLLNOTFOUND for a library
// that cannot be loaded or has no entry, CO_E_NOTINITIALIZED on a thread without
// CoInitialize, else what the library's entry answers.
HRESULT CreateInstance(std::string_view clsid, ObjectPtr* out);
HRESULT CreateInstanceByProgId(std::string_view progId, ObjectPtr* out);

}  // namespace platform::automation
