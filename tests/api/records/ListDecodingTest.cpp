// A list answer is read element by element; the records and the errors must be those of decoding the
// whole parsed document, whatever the text holds.
#include <gtest/gtest.h>

#include "api/core/JsonReading.h"

namespace hv::api {
namespace {

// Keeps the document it was given, so a test sees exactly what each element was read as. Fails for an
// object with "fail": a text gives a decoding error, anything else a JSON library error.
struct Probe {
    static std::string fromJson(const Json& value) {
        if (value.is_object() && value.contains("fail")) {
            if (value["fail"].is_string()) json::required(value, "missing");
            return std::to_string(value["fail"].get<std::string>().size());  // throws: not a text
        }
        return value.dump();
    }
};

// The whole document first, then every element: what a list answer means.
DecodeResult<std::vector<std::string>> wholeDocument(std::string_view bytes, KeyStrategy keys) {
    return decodeCatching([&] {
        const Json root = parseJson(bytes, keys);
        if (!root.is_array()) json::throwTypeMismatch("", "array");
        std::vector<std::string> out;
        for (const auto& element : root) out.push_back(Probe::fromJson(element));
        return out;
    });
}

TEST(ListDecoding, ElementByElementMatchesTheWholeDocument) {
    const char* answers[] = {
        "[]",
        " [ ] ",
        R"([1, "a", null, true, 2.5, -3, 18446744073709551615, 1e400])",
        R"([{"A": {"B": [1, {"C": 2}]}, "Id": 1, "ID": 2}, [[]], {}, [{"X": [[{"Y": 1}]]}]])",
        R"([{"ÄRGER": 1, "Straße": {"ǅ": 2}}])",
        R"([[1, 2], [3, [4, [5]]], {"a": [{}]}, "end"])",
        // Not an array.
        R"({"a": [1]})",
        R"("text")",
        "7",
        "null",
        // A failing element: its error, the elements after it not decoded.
        R"([{"ok": 1}, {"fail": "key"}, {"fail": 3}])",
        R"([{"ok": 1}, {"fail": 3}, {"fail": "key"}])",
        // Malformed text wins over an element that failed before the fault.
        R"([{"fail": "key"}, {"x": ]])",
        R"([{"fail": 3}, 1] [2])",
        R"([{"x": 1})",
        R"([1, 2)",
        R"([1,])",
        "",
        "[1] x",
    };
    for (const char* answer : answers) {
        for (const KeyStrategy keys : {KeyStrategy::exact, KeyStrategy::lowercased}) {
            SCOPED_TRACE(std::string(answer) + (keys == KeyStrategy::exact ? " (exact)" : " (lowercased)"));
            const auto streamed = decodeListAnswer<Probe>(answer, keys);
            const auto whole = wholeDocument(answer, keys);
            ASSERT_EQ(streamed.ok(), whole.ok());
            if (whole.ok()) {
                EXPECT_EQ(streamed.value(), whole.value());
            } else {
                EXPECT_EQ(streamed.error(), whole.error());
            }
        }
    }
}

TEST(ListDecoding, ElementsAfterAFailureAreNotDecoded) {
    int decoded = 0;
    auto result = decodeCatching([&] {
        forEachArrayElement(R"([1, {"fail": 1}, 3, 4])", KeyStrategy::exact, [&](const Json& element) {
            ++decoded;
            Probe::fromJson(element);
        });
        return 0;
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(decoded, 2);
}

}  // namespace
}  // namespace hv::api
