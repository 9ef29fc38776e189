#pragma once
// The user's private folder for short-lived files that may hold secrets (dialog answers with
// a PIN): a folder only the user can enter, checked on every use, and files in it created
// new under names nobody can guess.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace platform {

// $XDG_RUNTIME_DIR/<name> when the runtime folder is set, else <UserTempFolder()>/<name>.
// Made with mode 0700 when missing; an existing one must be a folder (not a link) of this
// user with mode 0700, or it is refused.
tl::expected<std::string, std::string> PrivateFolder(std::string_view name);

// Whether dir is a folder (not a link) of this user with mode 0700; the reason when not.
tl::expected<void, std::string> CheckPrivateFolder(const std::string& dir);

// The user's temporary folder: $TMPDIR when it names a folder (not a link) of this user that
// nobody else may write to, else <system temporary folder>/mwservice-tmp-<uid>, made with mode
// 0700 when missing and refused unless it is a folder (not a link) of this user with mode 0700.
tl::expected<std::string, std::string> UserTempFolder();

// The same choice over a given $TMPDIR value (empty: unset) and system temporary folder.
tl::expected<std::string, std::string> ChooseUserTempFolder(std::string_view tmpdir,
                                                            const std::string& system_temp);

// A random number from the system's CSPRNG below 2^31.
uint32_t RandomUint31();

// Creates <dir>/<prefix><n><suffix>, n a fresh number from random in decimal, with mode 0600
// (O_EXCL, no link followed; a name already taken draws a new number); its path and the open
// descriptor (close-on-exec).
tl::expected<std::pair<std::string, int>, std::string> CreatePrivateFile(
    const std::string& dir, std::string_view prefix, std::string_view suffix,
    const std::function<uint32_t()>& random = RandomUint31);

// Removes the plain files of dir whose names begin with prefix; the number removed.
int RemoveFilesWithPrefix(const std::string& dir, std::string_view prefix);

}  // namespace platform
