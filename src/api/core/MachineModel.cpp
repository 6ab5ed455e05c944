/*
 * Takes the model name from the first of the given files that can be read, so the order of the
 * list decides. That file's text must pass a UTF-8 check before control bytes are cut from its
 * ends.
 */
#include "api/core/MachineModel.h"

#include <unicode/utf8.h>

#include "platform/AtomicFile.h"

namespace hv::api {
namespace {
// U8_NEXT advances i past one character and sets c negative for an ill-formed sequence, including
// one cut off at the end.
bool isValidUtf8Text(const std::string& text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}
}  // namespace

std::vector<std::filesystem::path> defaultMachineModelFiles() {
    return {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"};
}

std::optional<std::string> machineModel(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::string text;
        // A true result means the read failed, and only then is the next file tried.
        if (readFile(file, text)) continue;
        if (!isValidUtf8Text(text)) return std::nullopt;
        // Bytes of multi-byte characters are 0x80 or above, so trimming cannot split one. "\nAB"
        // plus a NUL gives begin 1, end 3.
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && isControl(static_cast<unsigned char>(text[begin]))) ++begin;
        while (end > begin && isControl(static_cast<unsigned char>(text[end - 1]))) --end;
        if (begin == end) return std::nullopt;
        return text.substr(begin, end - begin);
    }
    return std::nullopt;
}

}  // namespace hv::api
