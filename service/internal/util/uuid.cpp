/*
 * Creates random UUIDs and converts them to and from text, with the 16 raw bytes as the only state
 * and both directions placing dashes at the same positions.
 */
#include "util/uuid.h"

#include <sodium.h>

namespace velnord {

Uuid Uuid::NewRandom()
{
    // The static runs sodium_init once, before the first random bytes are drawn, even when threads
    // race here.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    Uuid id;
    randombytes_buf(id.m_bytes.data(), id.m_bytes.size());
    id.m_bytes[6] = static_cast<std::uint8_t>((id.m_bytes[6] & 0x0f) | 0x40);  // version 4
    id.m_bytes[8] = static_cast<std::uint8_t>((id.m_bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return id;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Uuid> Uuid::Parse(std::string_view text)
{
    // The fixed length keeps text[i + 1] below in range: the dashes leave groups of even length,
    // so digit pairs never straddle one, and the 32 digits fill exactly 16 bytes.
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.m_bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

bool Uuid::IsNil() const noexcept
{
    for (auto b : m_bytes)
        if (b != 0) return false;
    return true;
}

std::string Uuid::ToString() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where Parse
        // demands them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[m_bytes[i] >> 4]);
        out.push_back(digits[m_bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace velnord
