#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace hv::test {

// A temporary folder of small executables standing in for system tools in command tests. Every tool records
// the arguments of each call, so a test can assert what the code under test ran. The folder goes with the
// object.
class FakeTools {
  public:
    FakeTools() = default;

    const std::filesystem::path& dir() const { return dir_.path(); }

    // Writes an executable `name` whose body is the given /bin/sh script ("exit 3", "sleep 5",
    // "for i in $(seq 100); do echo chunk $i; sleep 0.01; done"); replaces an earlier tool of that name.
    // Returns its full path.
    std::filesystem::path script(const std::string& name, const std::string& body);

    // A tool that writes exactly these bytes (any bytes, also invalid UTF-8) to standard output and error,
    // then exits with `exitCode`.
    std::filesystem::path output(const std::string& name, const std::string& out, int exitCode = 0,
                                 const std::string& err = {});

    // A tool that writes `out` to standard output in `pieces` writes of equal size, `pauseMs` apart, then
    // exits 0: for readers that must join partial reads.
    std::filesystem::path chunked(const std::string& name, const std::string& out, int pieces, int pauseMs);

    // The argument lists (without the program name) of every call of `name` so far, in order.
    std::vector<std::vector<std::string>> calls(const std::string& name) const;

    // PATH with this folder first, for ScopedEnv("PATH", tools.pathWithToolsFirst()).
    std::string pathWithToolsFirst() const;

  private:
    std::filesystem::path dataFile(const std::string& name, const std::string& kind,
                                   const std::string& bytes);

    TempDir dir_;
};

}  // namespace hv::test
