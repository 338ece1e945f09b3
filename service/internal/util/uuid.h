#pragma once
// Random (version 4) UUIDs in the standard 36-character lower-case text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnord {

class Uuid {
public:
    Uuid() = default;  // the all-zero UUID

    static Uuid NewRandom();
    // Parses the standard 8-4-4-4-12 hexadecimal form (either letter case); nothing on any other text.
    static std::optional<Uuid> Parse(std::string_view text);

    bool IsNil() const noexcept;
    std::string ToString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace velnord
