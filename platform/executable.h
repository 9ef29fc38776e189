#pragma once
// Where the running program lies. Tests point it elsewhere so that the folders derived
// from it (configuration, log, drivers) can be laid out in a temporary tree.

#include <string>

#include <tl/expected.hpp>

namespace platform {

// Full path of the running executable, or the system's error text.
tl::expected<std::string, std::string> ExecutablePath();

// The folder holding the executable.
tl::expected<std::string, std::string> ExecutableDir();

// Replaces the answer of ExecutablePath; an empty path restores the real one.
void SetExecutablePathForTesting(const std::string& path);

// Makes ExecutablePath fail with the given text (empty: stop failing).
void SetExecutablePathErrorForTesting(const std::string& error);

}  // namespace platform
