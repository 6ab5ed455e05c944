// The version of a helper executable, read from its information dictionary: a JSON object the helper
// carries in its ELF section ".hv_info". The file is read, never run.
#include <elf.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "connection/HelperTool.h"

namespace hv::connection {
namespace {

// The name is matched whole, and maxInfoSize (65536 bytes) bounds each readBytes call, for names
// as well as for the dictionary.
constexpr const char* infoSection = ".hv_info";
constexpr std::uint64_t maxInfoSize = 64 * 1024;

// Copies raw file bytes over T, so T has to be a plain struct laid out as in the file. A short
// read returns false.
template <typename T>
bool readAt(std::ifstream& file, std::uint64_t offset, T& into) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&into), sizeof(T)));
}

std::optional<std::string> readBytes(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
    // The size comes from the file's own headers, so it is checked before the string is allocated.
    if (size > maxInfoSize) return std::nullopt;
    std::string bytes(size, '\0');
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

// The bytes of the information section of a 64-bit little-endian ELF file.
std::optional<std::string> infoDictionaryBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file || !readAt(file, 0, header)) return std::nullopt;
    // The headers are used without byte swapping and the table is stepped by sizeof(Elf64_Shdr),
    // so other layouts are refused. The index test also refuses a file with no sections (0 >= 0).
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    Elf64_Shdr names{};
    if (!readAt(file, header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names)) {
        return std::nullopt;
    }
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!readAt(file, header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), section))
            return std::nullopt;
        // The offset test keeps the subtraction below from wrapping around. A NOBITS section
        // occupies no bytes in the file.
        if (section.sh_name >= names.sh_size || section.sh_type == SHT_NOBITS) continue;
        // Reads at most 9 bytes, the name and its NUL, so ".hv_info2" does not match; fewer when
        // the name table ends sooner.
        const auto name =
            readBytes(file, names.sh_offset + section.sh_name,
                      std::min<std::uint64_t>(std::strlen(infoSection) + 1, names.sh_size - section.sh_name));
        if (name && std::strcmp(name->c_str(), infoSection) == 0) {
            return readBytes(file, section.sh_offset, section.sh_size);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> HelperTool::bundleVersion(const std::filesystem::path& helper) {
    const auto bytes = infoDictionaryBytes(helper);
    if (!bytes) return std::nullopt;
    // The section may be padded with NULs after the text.
    const auto info = nlohmann::json::parse(bytes->c_str(), nullptr, false);
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // either.
    if (!info.is_object()) return std::nullopt;
    const auto version = info.find("CFBundleVersion");
    if (version == info.end() || !version->is_string()) return std::nullopt;
    const auto& text = version->get_ref<const std::string&>();
    // Nineteen digits at most reach 9999999999999999999, which fits in 64 bits, so stoull cannot
    // throw; twenty digits could overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text);
}

}  // namespace hv::connection
