// The request path of a filtered query: routing names, then the prepared query, which must
// always decode again and keep the request's question section.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dns;
    const std::span<const std::uint8_t> request(data, size);
    (void)RequestedDomains(request);
    const std::uint8_t filter = size > 0 ? data[0] : 0;
    const std::optional<std::uint8_t> mask = size > 1 && (data[1] & 1) ? std::optional<std::uint8_t>(data[1]) : std::nullopt;
    auto prepared = PrepareFilteredQuery(request, filter, mask);
    if (!prepared) return 0;
    if (prepared->size() > size + kMaxAddedBytes) std::abort();
    auto again = Parse(*prepared);
    if (!again || !again->header.Rd()) std::abort();
    auto names = RequestedDomains(*prepared);
    auto before = RequestedDomains(request);
    if (!names || !before || names->names != before->names || names->questionError) std::abort();
    return 0;
}
