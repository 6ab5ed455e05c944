#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace hv {

// Replaces `path` with `data` so that a reader (or a crash at any moment) sees either the old file or the new
// one, never a mix: the bytes go to a temporary file in the same folder, are flushed to disk, then renamed
// over `path`. Missing parent folders are created. Returns the first error met; on error the old file is
// untouched.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                    mode_t mode = 0644);

// Reads a whole file; an error when it cannot be opened or read.
std::error_code readFile(const std::filesystem::path& path, std::string& out);

}  // namespace hv
