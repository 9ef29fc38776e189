#pragma once
// The user's and the system's well-known folders, after the XDG base directories.

#include <string>

#include <tl/expected.hpp>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share: where a program keeps its per-user data.
tl::expected<std::string, std::string> LocalDataFolder();

// The folder of the system's shared libraries (the 64-bit one on this platform).
std::string SystemLibraryFolder();
// The folder of 32-bit libraries where the system has one, else the system folder.
std::string SystemLibraryFolder32();

// The system's bundle of trusted root certificates (PEM). SSL_CERT_FILE wins when set.
std::string SystemCaBundlePath();

// Points SystemCaBundlePath elsewhere; empty restores the real one.
void SetSystemCaBundleForTesting(const std::string& path);

}  // namespace platform
