// The main of a test program that holds the tests of several ctest entries.
// `--hv_sources=a/ATest.cpp,BTest.cpp` runs the cases defined in those sources (a path ends with what is
// given), so each entry runs its own cases with its own labels, environment and time-out. A --gtest_filter
// (or GTEST_FILTER) given as well keeps its negative part; a positive part of its own chooses among all the
// program's cases instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSourcesFlag = "--hv_sources=";

bool definedIn(std::string_view file, const std::vector<std::string>& sources) {
    for (const auto& source : sources) {
        if (file == source) return true;
        if (file.size() > source.size() && file.ends_with(source) &&
            file[file.size() - source.size() - 1] == '/')
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sources;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (!arg.starts_with(kSourcesFlag)) {
            args.push_back(argv[i]);
            continue;
        }
        std::string_view list = arg.substr(kSourcesFlag.size());
        while (!list.empty()) {
            const auto comma = list.find(',');
            if (comma != 0) sources.emplace_back(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    testing::InitGoogleMock(&count, args.data());
    if (sources.empty()) return RUN_ALL_TESTS();

    const std::string given = GTEST_FLAG_GET(filter);
    const auto dash = given.find('-');
    const std::string positive = given.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : given.substr(dash);
    if (positive.empty() || positive == "*") {
        std::string chosen;
        const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& info = *suite.GetTestInfo(t);
                if (definedIn(info.file(), sources))
                    chosen += (chosen.empty() ? "" : ":") + std::string(suite.name()) + "." + info.name();
            }
        }
        if (chosen.empty()) {
            std::fprintf(stderr, "%s: no test case is defined in the sources given:\n", argv[0]);
            for (const auto& source : sources) std::fprintf(stderr, "  %s\n", source.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, chosen + negative);
    }
    return RUN_ALL_TESTS();
}
