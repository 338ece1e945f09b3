#pragma once
// What a change of the configuration touched. A setter reports the fields it stored; each change
// subscriber names the fields it follows and runs only for a change of one of them, so that a
// setting that alters no answer leaves the answer cache alone and only a switch of protection
// reaches the system DNS switcher.

#include <cstdint>
#include <initializer_list>

namespace velnord::structs {

// One stored setting that change subscribers can follow. Strict mode and the history's retention
// are not among them: nothing follows them (their readers ask when they need them).
enum class ConfigField : std::uint8_t {
    State,           // "is_enabled": protection chosen on or off
    Pause,           // "paused_until": a pause taken or ended
    Filters,
    Regions,
    ExtraDnsServers, // the user's split-DNS rules
    DNSCryptStamp,
    DohServerURL,
    UserLists,       // the allow and block lists; the last (ConfigFields::All)
};

// A set of ConfigField values.
class ConfigFields {
public:
    constexpr ConfigFields() = default;
    constexpr ConfigFields(std::initializer_list<ConfigField> fields)
    {
        for (const ConfigField field : fields) m_bits |= bit(field);
    }
    // Every field.
    static constexpr ConfigFields All()
    {
        ConfigFields all;
        all.m_bits = static_cast<std::uint16_t>(bit(ConfigField::UserLists) * 2u - 1u);
        return all;
    }

    constexpr bool Has(ConfigField field) const { return (m_bits & bit(field)) != 0; }
    constexpr bool Intersects(ConfigFields other) const { return (m_bits & other.m_bits) != 0; }
    constexpr bool Empty() const { return m_bits == 0; }
    friend constexpr bool operator==(ConfigFields, ConfigFields) = default;

private:
    static constexpr std::uint16_t bit(ConfigField field)
    {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(field));
    }
    std::uint16_t m_bits = 0;
};

// Protection on or off: the system DNS switch follows these (a pause holds protection off).
inline constexpr ConfigFields kProtectionFields{ConfigField::State, ConfigField::Pause};

// The fields that alter the answer to a query; a change of any of them empties the answer cache.
// The DoH address (handed to the application only) is not among them.
inline constexpr ConfigFields kAnswerFields{ConfigField::State,           ConfigField::Pause,
                                            ConfigField::Filters,         ConfigField::Regions,
                                            ConfigField::ExtraDnsServers, ConfigField::DNSCryptStamp,
                                            ConfigField::UserLists};

} // namespace velnord::structs
