#pragma once
// Folder and path helpers with Unix semantics.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// Creates the folder and every missing parent with the given mode (before umask).
// An existing folder is fine; an existing non-folder is an error.
tl::expected<void, std::string> MakeFolders(const std::string& path, unsigned mode);

// Lexical path cleaning: collapses "//", "." and "x/.." (the result is never empty).
std::string CleanPath(std::string_view path);

// Joins path pieces with "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

// The folder part of a path ("." when there is none), cleaned.
std::string DirName(std::string_view path);

// The last element of a path.
std::string BaseName(std::string_view path);

// True when the path's status can be read (files and folders alike).
bool PathExists(const std::string& path);

}  // namespace platform
