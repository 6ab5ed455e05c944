/*
 * Judges the state folder, then every folder above it up to the root, then the file itself, and
 * stops at the first problem. Creation is separate and reports no failure; a folder it could not
 * make shows up when the location is checked afterwards.
 */
#include "helper/StateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace hv::helper {

std::optional<std::string> checkStateLocation(const std::filesystem::path& stateFile) {
    const auto file = std::filesystem::absolute(stateFile);
    const auto folder = file.parent_path();
    struct stat st {};
    // Not followed when it is a symbolic link, so a link in the folder's place fails the directory
    // test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        return "cannot examine the state folder " + folder.string() + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        return "the state folder " + folder.string() + " must be a folder of root's that only root can use";
    }
    for (auto above = folder.parent_path();; above = above.parent_path()) {
        if (::stat(above.c_str(), &st) != 0) {
            return "cannot examine " + above.string() + ": " + std::strerror(errno);
        }
        // The sticky bit keeps others from renaming or deleting entries that are not theirs: 01777
        // passes, 0775 does not.
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
        if (st.st_uid != 0 || othersWrite) {
            return "the folder " + above.string() + " above the state folder must be writable by root only";
        }
        // The root is its own parent, so the loop has to end here, after the root was checked too.
        if (above == above.root_path()) break;
    }
    if (::lstat(file.c_str(), &st) != 0) {
        // No file yet is fine, as the folders have already passed.
        if (errno == ENOENT) return std::nullopt;
        return "cannot examine the state file " + file.string() + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "the state file " + file.string() +
               " must be a plain file of root's that nobody else can write";
    }
    return std::nullopt;
}

void createStateFolder(const std::filesystem::path& stateFile) {
    std::filesystem::path folder;
    for (const auto& part : std::filesystem::absolute(stateFile).parent_path()) {
        folder /= part;
        // Folders that exist, the root among them, are passed over with their mode unchanged.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace hv::helper
