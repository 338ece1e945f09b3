#pragma once
// JSON as the control channel writes and reads it.
//
// Writing: compact, object keys in the order the value holds them (nlohmann::json: sorted;
// ordered_json: insertion order), strings escaped as JSON requires plus "<", ">", "&", U+2028 and
// U+2029 as \u escapes; invalid UTF-8 is written as \ufffd, so encoding never fails.
//
// Reading: only the first JSON value of a message counts; its nesting is bounded before the
// recursive parser sees it, and invalid UTF-8 is replaced by U+FFFD first.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "structs/structs.h"
#include "util/result.h"

namespace velnord::uicommunicator::detail {

// Deepest nesting of arrays and objects accepted in a message or in a list text.
inline constexpr std::size_t kMaxJsonDepth = 64;

void AppendJsonString(std::string& out, std::string_view text);
void AppendJson(std::string& out, const nlohmann::json& value);
void AppendJson(std::string& out, const nlohmann::ordered_json& value);

template <typename Json>
std::string EncodeJson(const Json& value)
{
    std::string out;
    AppendJson(out, value);
    return out;
}

// Push messages, newline included.
std::string LogPush(std::string_view line);
std::string EventPush(const structs::Event& event);
void AppendLogPush(std::string& out, std::string_view line);
void AppendEventPush(std::string& out, const structs::Event& event);

// The extent of the first JSON value in `text` (leading whitespace skipped, trailing data
// ignored). Fails on empty input, input that ends inside the value, or nesting deeper than
// kMaxJsonDepth. The extent is not validated beyond that; the parser does it.
Result<std::string_view> FirstJsonValue(std::string_view text);

// `text` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text) noexcept;

// Parses the first JSON value of a message.
Result<nlohmann::json> ParseFirstValue(std::string_view message);
// Parses a whole text holding exactly one JSON value (surrounding whitespace allowed).
Result<nlohmann::json> ParseWholeText(std::string_view text);

}  // namespace velnord::uicommunicator::detail
