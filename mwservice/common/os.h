#pragma once
// Folders, files and the machine's addresses as the web methods ask for them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "platform/net_interfaces.h"

namespace mw::common {

// "WINDOWS_LOCAL_DATA": the user's local data folder (created when missing);
// "WINDOWS_SYSTEM", "WINDOWS_SYSTEMX86": the system's library folders. Names are exact.
Result<std::string> GetOsFolder(const std::string& name);

// The hardware addresses ("00:1a:2b:...") of the interfaces that are not loopback, have an
// MTU above 0, a hardware address, and no "VMware" in their name; empty when unknown.
std::vector<std::string> GetClientMac();
// The same choice and form over a given interface list.
std::vector<std::string> ClientMacs(const std::vector<platform::NetInterface>& interfaces);

// The size of an open file; the file is left at its start.
Result<int64_t> GetFileSize(int fd);
Result<int64_t> GetFileSize(std::FILE* file);

// An absolute path unchanged, else the path inside the executable's folder.
Result<std::string> GetFilePath(const std::string& path);

// The executable's folder, whatever the module.
Result<std::string> GetMoudleUserDataFolder(const std::string& module);

}  // namespace mw::common
