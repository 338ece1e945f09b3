/*
 * Matches a name against a short fixed list, by length first and then byte by byte with ASCII
 * capitals folded.
 */
#include "proxy/canary.h"

#include <array>

namespace velnord::proxy {

namespace {

constexpr std::array<std::string_view, 3> kCanaryNames{"use-application-dns.net", "mask.icloud.com",
                                                       "mask-h2.icloud.com"};

// The caller must have compared the lengths: the loop indexes `lower` by the size of `a`. Only `a`
// is folded, so `lower` must hold no capitals.
bool equalsIgnoringCase(std::string_view a, std::string_view lower)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

} // namespace

bool IsCanaryName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    for (const auto canary : kCanaryNames)
        if (name.size() == canary.size() && equalsIgnoringCase(name, canary)) return true;
    return false;
}

} // namespace velnord::proxy
