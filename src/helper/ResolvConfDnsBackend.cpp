/*
 * Swaps the contents of one resolver file for the tunnel's and later brings the old state back.
 * read() captures the file in a ServiceSetting named after its path, apply() builds the new file
 * from the tunnel's values and that captured text, and restore() uses the same setting to undo it.
 * So read() has to come before apply(), or the tunnel's own file would be saved as the original.
 * Entries with another name are skipped throughout.
 */
#include "helper/ResolvConfDnsBackend.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/VPNObserver.h"
#include "platform/AtomicFile.h"

namespace hv::helper {

namespace {

// A blank line gives an empty list, so callers check the size before looking at the first word.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

}  // namespace

ResolvConfDnsBackend::ResolvConfDnsBackend(std::filesystem::path path, VPNObserver* helper)
    : path_(std::move(path)) {
    setHelper(helper);
}

std::vector<ServiceSetting> ResolvConfDnsBackend::read(const std::string&) {
    if (helper_ != nullptr) helper_->logDebug("WG - Getting Network Services");
    ServiceSetting setting{path_.string(), {}, {}, std::string(), std::nullopt};
    std::error_code ec;
    if (std::filesystem::is_symlink(path_, ec))
        setting.linkTarget = std::filesystem::read_symlink(path_, ec).string();
    std::string contents;
    // readFile returns an error on failure. fileContents then stays empty, and with no link target
    // saved restore() leaves the path alone.
    if (!readFile(path_, contents)) setting.fileContents = contents;
    std::istringstream in(contents);
    for (std::string line; std::getline(in, line);) {
        const auto parts = words(line);
        if (parts.size() >= 2 && parts[0] == "nameserver") setting.dnsServer.push_back(parts[1]);
        if (!parts.empty() && (parts[0] == "search" || parts[0] == "domain")) {
            // Replaces the earlier list instead of adding to it, so the last "search" or "domain"
            // line wins.
            setting.searchDomains.assign(parts.begin() + 1, parts.end());
        }
    }
    return {setting};
}

void ResolvConfDnsBackend::apply(const std::vector<ServiceSetting>& services,
                                 const std::vector<std::string>& servers,
                                 const std::vector<std::string>& searchDomains, const std::string&) {
    // The options come from the saved text, not from the file on disk, and are copied line by line
    // as they were.
    std::string options;
    for (const auto& service : services) {
        if (service.name != path_.string() || !service.fileContents) continue;
        std::istringstream in(*service.fileContents);
        for (std::string line; std::getline(in, line);) {
            const auto parts = words(line);
            if (!parts.empty() && parts[0] == "options") options += line + "\n";
        }
    }
    std::string contents =
        "# Set by Halvane VPN while the tunnel is up; the previous file returns when it stops.\n";
    for (const auto& server : servers) contents += "nameserver " + server + "\n";
    if (!searchDomains.empty()) {
        contents += "search";
        for (const auto& domain : searchDomains) contents += " " + domain;
        contents += "\n";
    }
    write(contents + options);
}

void ResolvConfDnsBackend::restore(const std::vector<ServiceSetting>& saved) {
    for (const auto& service : saved) {
        if (service.name != path_.string()) continue;
        // The link goes before the contents: a linked file was read through the link, so its text
        // is saved too but belongs to the target.
        if (service.linkTarget) {
            // Recreate the link beside the file and rename it over, so the path is never missing.
            const auto temporary = path_.string() + ".hv-link";
            std::error_code ec;
            // create_symlink fails on an existing name, so a link left by an interrupted restore
            // has to go first.
            std::filesystem::remove(temporary, ec);
            std::filesystem::create_symlink(*service.linkTarget, temporary, ec);
            if (!ec) std::filesystem::rename(temporary, path_, ec);
            if (ec && helper_ != nullptr) helper_->logError("WG - Restoring " + path_.string() + " failed");
        } else if (service.fileContents) {
            write(*service.fileContents);
        }
    }
}

// An entry without a link target needs only the matching name; the checks below concern where a
// restored link would point.
bool ResolvConfDnsBackend::isValid(const ServiceSetting& saved) const {
    if (saved.name != path_.string()) return false;
    if (!saved.linkTarget) return true;
    const std::filesystem::path target(*saved.linkTarget);
    const std::string& text = *saved.linkTarget;
    if (text.empty() || text.size() > 255 || !text.ends_with("resolv.conf")) return false;
    for (const unsigned char c : text) {
        if (c < ' ' || c == 0x7F) return false;
    }
    for (const auto& part : target) {
        if (part == "..") return false;
    }
    // A relative target counts from the link's own directory: "resolvconf/resolv.conf" beside
    // /etc/resolv.conf means /etc/resolvconf/resolv.conf.
    const auto resolved = target.is_absolute() ? target : path_.parent_path() / target;
    struct stat st {};
    // A target that does not exist is accepted; any other stat failure refuses the entry.
    if (::stat(resolved.c_str(), &st) != 0) return errno == ENOENT;
    // stat follows links, so this judges the final file: owned by root with mode 0644 passes, with
    // 0664 it does not.
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ResolvConfDnsBackend::write(const std::string& contents) {
    // writeFileAtomically returns an error or nothing, so the negation means success.
    if (!writeFileAtomically(path_, contents, 0644)) return true;
    // A bind-mounted resolv.conf (containers, `ip netns exec`) cannot be renamed over: write it in place.
    std::ofstream out(path_, std::ios::trunc | std::ios::binary);
    out << contents;
    // Closed before the check, because buffered data may fail to reach the file only at this
    // point.
    out.close();
    if (!out && helper_ != nullptr) helper_->logError("WG - Writing " + path_.string() + " failed");
    return static_cast<bool>(out);
}

}  // namespace hv::helper
