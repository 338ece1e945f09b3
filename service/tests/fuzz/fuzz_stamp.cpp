// sdns:// stamps: a parsed stamp re-encodes to a stamp that parses to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dnscrypt/stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dnscrypt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto stamp = ParseStamp(text);
    if (!stamp) return 0;
    auto again = ParseStamp(EncodeStamp(*stamp));
    if (!again || !(*again == *stamp)) std::abort();
    return 0;
}
