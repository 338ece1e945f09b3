#pragma once
// The control tokens: who may use the control channel. At every start the service makes two fresh
// random tokens, writes them to files that only their users can read (control.token for the user
// who started it, admin.token for root) and accepts an upgrade only with
// "Authorization: Bearer <token>" naming one of them. The admin token also allows the changes
// that strict mode holds back.
//
// Tokens are 32 random bytes written as 64 lower-case hex digits. They are compared in constant
// time and never logged. Safe from any thread once made.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace velnord::uicommunicator {

inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::size_t kTokenDigits = 2 * kTokenBytes;

// One token as its hex digits; wiped with sodium_memzero when destroyed. Moving copies the digits
// and wipes the source.
class Token {
public:
    // 32 bytes from the system's random source (libsodium).
    static Token Generate();

    Token(Token&& other) noexcept;
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

    // The 64 digits, without a newline.
    std::string_view Hex() const noexcept { return {m_hex.data(), kTokenDigits}; }

private:
    Token() = default;
    std::array<char, kTokenDigits + 1> m_hex{}; // sodium_bin2hex writes a terminating zero
};

// The user's token and root's.
struct ControlTokens {
    Token user;
    Token admin;
    static ControlTokens Generate();
};

// What an upgrade request may do.
enum class Access {
    Refused, // no token, a wrong one, or more than one Authorization header
    User,    // the token of control.token
    Admin,   // the token of admin.token: also the changes that strict mode holds back
};

// The access that the request's Authorization header values give: exactly one value, "Bearer"
// (any letter case), one space and 64 digits equal to one of the tokens. Both tokens are compared
// every time, in constant time.
Access Authorize(const ControlTokens& tokens, std::span<const std::string_view> authorization);

} // namespace velnord::uicommunicator
