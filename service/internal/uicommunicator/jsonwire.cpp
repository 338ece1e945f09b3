/*
 * Turns JSON values, log lines and events into the text sent over the control channel, and
 * received text back into JSON values. The writers append to a string owned by the caller, and
 * strings and object keys all pass through AppendJsonString, so escaping is decided in one place.
 * Reading keeps a fixed order: FirstJsonValue finds the extent and bounds the nesting, parseSpan
 * repairs the encoding, and only then does the recursive parser run. The functions share no
 * mutable state, so threads with separate output strings do not disturb each other.
 */
#include "uicommunicator/jsonwire.h"

#include <cctype>

#include <fmt/format.h>

namespace velnord::uicommunicator::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when it is not valid.
std::size_t utf8Length(const unsigned char* p, std::size_t n) noexcept
{
    // Read without a bounds check, so n must be at least 1; the callers loop only while bytes are
    // left.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // Tests the index before reading, so a sequence cut off by the end of the text is invalid and
    // nothing past it is read. The narrower bounds passed for byte 1 reject overlong forms and
    // values above U+10FFFF: E0 80 80 fails because 80 is below A0.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    // C0 and C1 are left out because they could only start overlong forms of ASCII. Like stray
    // continuation bytes and F5 to FF, they reach the final return of 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no UTF-16 surrogates
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Just the four whitespace characters of JSON; std::isspace would also accept form feed and
// vertical tab.
bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One body serves both JSON types, since they differ only in the order in which the iterator
// visits the keys. It recurses once per nesting level, so stack use grows with the depth of the
// value.
template <typename Json>
void appendValue(std::string& out, const Json& value)
{
    using nlohmann::detail::value_t;
    switch (value.type()) {
    case value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            AppendJsonString(out, it.key());
            out.push_back(':');
            appendValue(out, it.value());
        }
        out.push_back('}');
        return;
    }
    case value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.push_back(',');
            first = false;
            appendValue(out, item);
        }
        out.push_back(']');
        return;
    }
    case value_t::string: AppendJsonString(out, value.template get_ref<const std::string&>()); return;
    case value_t::boolean: out.append(value.template get<bool>() ? "true" : "false"); return;
    case value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", value.template get<std::int64_t>()); return;
    // Kept apart from the signed case because values above 9223372036854775807 do not fit an
    // int64: 18446744073709551615 would come out as -1.
    case value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", value.template get<std::uint64_t>()); return;
    case value_t::number_float: out.append(value.dump()); return;  // shortest round-trip form; non-finite gives null
    case value_t::null:
    case value_t::binary:
    case value_t::discarded: out.append("null"); return;
    }
}

Result<nlohmann::json> parseSpan(std::string_view span)
{
    // Declared outside the branch because span points into it until the parser returns. Valid text
    // is parsed in place without a copy.
    std::string cleaned;
    if (!IsValidUtf8(span)) {
        // Offsets in a parser error then refer to the cleaned text, where each replaced byte takes
        // three bytes.
        cleaned = SanitizeUtf8(span);
        span = cleaned;
    }
    // The parser reports its reason only through an exception; it is caught right here and
    // turned into an error value. The depth was bounded beforehand, so recursion is shallow.
    try {
        return nlohmann::json::parse(span.begin(), span.end());
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
}

// ASCII that a JSON string holds unescaped: printable, not '"' or '\\', and not one of the
// HTML characters '<', '>' and '&'.
constexpr bool isPlainJsonByte(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.reserve(out.size() + n + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        // A run of characters that stand for themselves is appended in one piece.
        const std::size_t runStart = i;
        while (i < n && isPlainJsonByte(p[i])) ++i;
        if (i > runStart) {
            out.append(text.data() + runStart, i - runStart);
            // The run may have reached the end of the text, and p[i] below would then lie outside
            // it.
            if (i == n) break;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        const std::size_t len = utf8Length(p + i, n - i);
        if (len == 0) {
            out.append("\\ufffd");
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in JavaScript; they are escaped like the HTML characters.
        if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
            out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

void AppendJson(std::string& out, const nlohmann::json& value)
{
    appendValue(out, value);
}

void AppendJson(std::string& out, const nlohmann::ordered_json& value)
{
    appendValue(out, value);
}

std::string LogPush(std::string_view line)
{
    std::string out;
    // The fixed parts take 33 bytes: 29 before the text, two quotes, the closing brace and the
    // newline. A line that needs no escapes therefore fits without a second allocation.
    out.reserve(line.size() + 36);
    AppendLogPush(out, line);
    return out;
}

// A line break inside the line is escaped, so the newline at the end is the only raw one in the
// message.
void AppendLogPush(std::string& out, std::string_view line)
{
    out.append(R"({"command":"logEntry","data":)");
    AppendJsonString(out, line);
    out.append("}\n");
}

std::string EventPush(const structs::Event& event)
{
    std::string out;
    out.reserve(160);
    AppendEventPush(out, event);
    return out;
}

void AppendEventPush(std::string& out, const structs::Event& event)
{
    out.append(R"({"command":"event","data":{"module":)");
    AppendJsonString(out, event.Module);
    out.append(R"(,"level":)");
    AppendJsonString(out, event.Level);
    out.append(R"(,"message":)");
    AppendJsonString(out, event.Message);
    out.append(R"(,"info":)");
    // Info that is null or any other non-object is sent as {}, so a receiver can rely on data.info
    // being an object.
    if (event.Info.is_object())
        appendValue(out, event.Info);
    else
        out.append("{}");
    out.append("}}\n");
}

// Counts brackets without matching their kinds, so "[}" is returned as a complete extent and the
// parser rejects it later. The result points into text and is valid only as long as that buffer.
Result<std::string_view> FirstJsonValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) return Error("unexpected end of JSON input");
    const std::size_t start = i;
    const char first = text[i];

    if (first == '{' || first == '[' || first == '"') {
        std::size_t depth = 0;
        bool inString = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                // With the loop's own step this passes two characters. After a backslash at the
                // very end the loop stops and the input counts as incomplete.
                if (c == '\\')
                    ++i;  // the escaped character cannot end the string
                else if (c == '"') {
                    inString = false;
                    // At depth 0 the string is the whole value; inside an array or object its
                    // closing quote only resumes the bracket count. So {"a":"}"} ends at the last
                    // brace, not at the quoted one.
                    if (depth == 0) return text.substr(start, i + 1 - start);
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                // 64 open brackets pass and the 65th is refused.
                if (++depth > kMaxJsonDepth) return Error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
            } else if (c == '}' || c == ']') {
                if (depth == 0 || --depth == 0) return text.substr(start, i + 1 - start);
            }
        }
        return Error("unexpected end of JSON input");
    }

    // A literal is exactly its word, so "nullx" reads as null; a number runs to its last digit.
    for (std::string_view word : {"null", "true", "false"}) {
        // substr stops at the end of the text, so "nul" matches no word. It falls through to the
        // number scan, which returns just "n" for the parser to reject.
        if (text.substr(start, word.size()) == word) return text.substr(start, word.size());
    }
    // Deliberately loose: "1-2" is taken as one extent and left for the parser to refuse. The cast
    // is needed because std::isdigit is undefined for negative char values.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '+' ||
                               text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
        ++i;
    if (i == start) ++i;  // a stray character: let the parser name it
    return text.substr(start, i - start);
}

bool IsValidUtf8(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8Length(p + i, text.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    // A replacement grows the text by two bytes, so the spare room covers four bad bytes before
    // the string must reallocate.
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = utf8Length(p + i, text.size() - i);
        if (len == 0) {
            out.append(kReplacement);
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

Result<nlohmann::json> ParseFirstValue(std::string_view message)
{
    auto span = FirstJsonValue(message);
    if (!span) return span.GetError();
    return parseSpan(*span);
}

Result<nlohmann::json> ParseWholeText(std::string_view text)
{
    auto span = FirstJsonValue(text);
    if (!span) return span.GetError();
    // The extent begins after leading whitespace, so its end is measured from the start of text.
    // For "  5 x" the extent is one byte at offset 2, end is 3, and the 'x' is reported at offset
    // 4.
    const std::size_t end = static_cast<std::size_t>(span->data() - text.data()) + span->size();
    for (std::size_t i = end; i < text.size(); ++i) {
        if (!isSpace(text[i])) return Error(fmt::format("invalid character at offset {} after top-level value", i));
    }
    // Reached only once the tail is known to be blank, so trailing data is reported ahead of a
    // fault inside the value.
    return parseSpan(*span);
}

}  // namespace velnord::uicommunicator::detail
