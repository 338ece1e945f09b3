#pragma once
// Errors as values between components: an Error carries one text; Wrap() chains causes as
// "wrapping text: cause". An error that callers branch on also carries a code (an errno value in
// std::generic_category, or an enum of the module that reports it); Wrap() keeps the code, so a
// caller compares Code(), never the text. Result<T> holds either a value or an Error.

#include <string>
#include <system_error>
#include <string_view>
#include <utility>
#include <variant>

namespace velnord {

class Error {
public:
    Error() = default;
    explicit Error(std::string text) : m_text(std::move(text)) {}
    Error(std::error_code code, std::string text) : m_text(std::move(text)), m_code(code) {}

    const std::string& Text() const noexcept { return m_text; }
    // Empty (value 0) for an error without a code.
    const std::error_code& Code() const noexcept { return m_code; }

    // A new error reading "<context>: <this error's text>".
    [[nodiscard]] Error Wrap(std::string_view context) const
    {
        std::string text;
        text.reserve(context.size() + 2 + m_text.size());
        text.append(context).append(": ").append(m_text);
        return Error(m_code, std::move(text));
    }

    // Errors are equal when their texts are; the code is what callers branch on.
    friend bool operator==(const Error& a, const Error& b) { return a.m_text == b.m_text; }

private:
    std::string m_text;
    std::error_code m_code;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool HasValue() const noexcept { return m_v.index() == 0; }
    explicit operator bool() const noexcept { return HasValue(); }

    T& Value() & { return std::get<0>(m_v); }
    const T& Value() const& { return std::get<0>(m_v); }
    T&& Value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }
    T& operator*() & { return std::get<0>(m_v); }
    const T& operator*() const& { return std::get<0>(m_v); }

    const Error& GetError() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

// Result of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT

    static Status Ok() { return {}; }
    bool HasValue() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return !m_failed; }
    const Error& GetError() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

}  // namespace velnord
