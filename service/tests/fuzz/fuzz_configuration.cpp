// The configuration file as untrusted bytes: decoding never crashes, and a record that decodes
// encodes to a file that decodes to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configuration/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::configuration;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = detail::decodeConfig(bytes);
    if (!decoded) return 0;
    auto encoded = detail::encodeConfig(*decoded);
    if (!encoded) std::abort();
    auto again = detail::decodeConfig(*encoded);
    if (!again) std::abort();
    auto reencoded = detail::encodeConfig(*again);
    if (!reencoded || *reencoded != *encoded) std::abort();
    return 0;
}
