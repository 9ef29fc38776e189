#pragma once
// svcinstaller: sets up the service of the key driver library "Zavro3000GM.so" by calling its
// service entry eb_service with "-i", "-s" and "-u", and says so on standard output.

#include <optional>
#include <string>
#include <string_view>

namespace svcinstaller {

inline constexpr char kDriverFile[] = "Zavro3000GM.so";

// Whether a loader search by bare name could reach the current folder through this
// LD_LIBRARY_PATH value: the loader reads an empty or relative entry as the current folder.
bool SearchReachesCurrentFolder(std::string_view ldLibraryPath);

// The whole program; its exit code: 0 after the three calls, -1 when the library cannot be
// loaded or has no eb_service.
int RunInstaller();

}  // namespace svcinstaller
