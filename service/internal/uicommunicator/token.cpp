/*
 * Makes the two random bearer tokens and maps the Authorization values of an upgrade request to an
 * access level. Authorize checks count, length and scheme first, and only a value of the right
 * shape reaches the digit comparison. Moves and destruction wipe the digits left behind.
 */
#include "uicommunicator/token.h"

#include <sodium.h>

#include <stdexcept>

namespace velnord::uicommunicator {

namespace {

// True when `presented` (64 characters) holds the token's digits; the time does not depend on them.
bool sameDigits(std::string_view presented, const Token& token)
{
    return sodium_memcmp(presented.data(), token.Hex().data(), kTokenDigits) == 0;
}

// Folds only `a`, so `b` must already be lower case.
bool iequalsAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lowerA = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + ('a' - 'A') : a[i]);
        if (lowerA != b[i]) return false;
    }
    return true;
}

} // namespace

Token Token::Generate()
{
    // sodium_init returns 1 when already initialised, so repeated calls pass.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    std::array<unsigned char, kTokenBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    Token token;
    sodium_bin2hex(token.m_hex.data(), token.m_hex.size(), bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

Token::Token(Token&& other) noexcept : m_hex(other.m_hex)
{
    // Moving a std::array of char only copies it, so the source needs its own wipe.
    sodium_memzero(other.m_hex.data(), other.m_hex.size());
}

Token& Token::operator=(Token&& other) noexcept
{
    // Without this check a self-move would wipe the token's own digits.
    if (this != &other) {
        m_hex = other.m_hex;
        sodium_memzero(other.m_hex.data(), other.m_hex.size());
    }
    return *this;
}

Token::~Token()
{
    sodium_memzero(m_hex.data(), m_hex.size());
}

ControlTokens ControlTokens::Generate()
{
    return {Token::Generate(), Token::Generate()};
}

Access Authorize(const ControlTokens& tokens, std::span<const std::string_view> authorization)
{
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() != 1) return Access::Refused;
    const std::string_view value = authorization.front();
    // The length must be 7 + 64 = 71, which keeps the 64-byte comparison below within the value.
    if (value.size() != kScheme.size() + kTokenDigits || !iequalsAscii(value.substr(0, kScheme.size()), kScheme))
        return Access::Refused;
    const std::string_view presented = value.substr(kScheme.size());
    // Both comparisons run, so the time does not tell which token (if any) came close.
    const bool user = sameDigits(presented, tokens.user);
    const bool admin = sameDigits(presented, tokens.admin);
    if (admin) return Access::Admin;
    return user ? Access::User : Access::Refused;
}

} // namespace velnord::uicommunicator
