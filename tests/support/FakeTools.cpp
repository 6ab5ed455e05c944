/*
 * Writes small shell scripts that stand in for real command-line tools and record how they were
 * called. script() is the base: output() and chunked() store the bytes to print in .data and pass
 * it a body that prints them. Each run appends to a log of the tool's name in .calls, which
 * calls() later parses. A program under test finds the tools when its PATH is set from
 * pathWithToolsFirst().
 */
#include "support/FakeTools.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hv::test {

namespace {

// Closes the quote, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::filesystem::path FakeTools::script(const std::string& name, const std::string& body) {
    // A slash would lead out of the tool folder, and a leading dot could clash with .calls or
    // .data.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        throw std::invalid_argument("not a plain tool name: " + name);
    }
    // The script's redirection cannot create this folder, so it must exist before the first call.
    // An older log is kept, so replacing a tool does not forget its earlier calls.
    std::filesystem::create_directories(dir() / ".calls");
    const auto path = dir() / name;
    // Each call appends its argument count and arguments, NUL-terminated, so any argument survives.
    std::string text = "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> " +
                       quoted((dir() / ".calls" / name).string()) + "\n" + body + "\n";
    // A new file, not an overwrite: a running copy of the old tool keeps its own text.
    std::filesystem::remove(path);
    writeAll(path, text);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    return path;
}

std::filesystem::path FakeTools::dataFile(const std::string& name, const std::string& kind,
                                          const std::string& bytes) {
    std::filesystem::create_directories(dir() / ".data");
    const auto path = dir() / ".data" / (name + "." + kind);
    writeAll(path, bytes);
    return path;
}

std::filesystem::path FakeTools::output(const std::string& name, const std::string& out, int exitCode,
                                        const std::string& err) {
    // The bytes go through files rather than the script text, so even NUL bytes are printed
    // unchanged.
    const auto outFile = dataFile(name, "out", out);
    const auto errFile = dataFile(name, "err", err);
    return script(name, "cat " + quoted(outFile.string()) + "\ncat " + quoted(errFile.string()) +
                            " >&2\nexit " + std::to_string(exitCode));
}

std::filesystem::path FakeTools::chunked(const std::string& name, const std::string& out, int pieces,
                                         int pauseMs) {
    if (pieces < 1) pieces = 1;
    const auto file = dataFile(name, "out", out);
    // Rounds up so that the pieces cover everything: 10 bytes in 3 pieces gives blocks of 4, 4 and
    // 2. Empty output still needs a size of 1, as dd refuses a block size of 0.
    const size_t size = std::max<size_t>(1, (out.size() + pieces - 1) / pieces);
    std::ostringstream pause;
    // Pads the milliseconds to three digits: 1050 gives 1.050 and 5 gives 0.005.
    pause << pauseMs / 1000 << "." << (pauseMs % 1000 < 100 ? (pauseMs % 1000 < 10 ? "00" : "0") : "")
          << pauseMs % 1000;
    std::ostringstream body;
    body << "i=0\nwhile [ $i -lt " << pieces << " ]; do\n"
         << "  dd if=" << quoted(file.string()) << " bs=" << size
         << " skip=$i count=1 status=none || exit 1\n"
         << "  i=$((i + 1))\n"
         << "  [ $i -lt " << pieces << " ] && sleep " << pause.str() << "\n"
         << "done\nexit 0";
    return script(name, body.str());
}

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& name) const {
    // A tool that was never called has no log, which reads as empty and yields no calls.
    const std::string log = readAll(dir() / ".calls" / name);
    std::vector<std::string> fields;
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\0', start);
        // A last field without its NUL is still being written and is left out.
        if (end == std::string::npos) break;
        fields.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::vector<std::string>> result;
    for (size_t i = 0; i < fields.size();) {
        // Each record starts with its argument count: the fields 2, a, b, 0 give one call with a
        // and b and one without arguments.
        const size_t count = std::strtoul(fields[i].c_str(), nullptr, 10);
        ++i;
        std::vector<std::string> args;
        for (size_t k = 0; k < count && i < fields.size(); ++k, ++i) args.push_back(fields[i]);
        result.push_back(std::move(args));
    }
    return result;
}

std::string FakeTools::pathWithToolsFirst() const {
    const char* path = std::getenv("PATH");
    // No colon is added when PATH is empty, because an empty entry would mean the current folder.
    return dir().string() + (path && *path ? std::string(":") + path : std::string());
}

}  // namespace hv::test
