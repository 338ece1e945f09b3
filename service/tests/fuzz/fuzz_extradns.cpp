// Split-DNS inputs as untrusted bytes: rule patterns from the control channel and replies from
// split-DNS servers. The first byte splits the input into a pattern and a name; the whole input
// is also read as a reply whose question is keyed, from its bytes and from its parse alike.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <span>
#include <string_view>

#include "dns/query.h"
#include "proxy/extradns.h"
#include "proxy/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> message(data, size);
    const std::string key = velnord::proxy::detail::exchangeKey(message);
    // The key of the parsed query is the key of the bytes.
    if (const auto parsed = velnord::dns::ParseQuery(message);
        parsed && velnord::proxy::detail::exchangeKey(*parsed) != key)
        std::abort();
    if (size == 0) return 0;
    const std::size_t split = data[0] % size;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto pattern = rest.substr(0, split);
    const auto name = rest.substr(std::min(split, rest.size()));
    const auto glob = velnord::proxy::Glob::Compile(pattern);
    if (!glob) return 0;
    const bool matches = glob->Match(name);
    // The byte-comparing shortcuts must agree with the general matcher, which a group forces.
    if (pattern.find_first_of(",{}") == std::string_view::npos) {
        const auto general = velnord::proxy::Glob::Compile("{" + std::string(pattern) + "}");
        if (!general || general->Match(name) != matches) std::abort();
    }
    return 0;
}
