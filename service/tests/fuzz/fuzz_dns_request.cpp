// The request path of a filtered query: routing names, then the prepared query, which must
// always decode again and keep the request's question section. The parsed query, kept in a copy
// of the bytes, prepares and answers exactly as the bytes do.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dns/local_answer.h"
#include "dns/message.h"
#include "dns/query.h"

namespace {

template <typename R> bool same(const R& a, const R& b)
{
    if (a.HasValue() != b.HasValue()) return false;
    return a ? *a == *b : a.GetError() == b.GetError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dns;
    const std::span<const std::uint8_t> request(data, size);
    (void)RequestedDomains(request);
    const std::uint8_t filter = size > 0 ? data[0] : 0;
    const std::optional<std::uint8_t> mask = size > 1 && (data[1] & 1) ? std::optional<std::uint8_t>(data[1]) : std::nullopt;
    auto prepared = PrepareFilteredQuery(request, filter, mask);
    if (auto query = ParseQuery(request)) {
        const std::vector<std::uint8_t> kept(request.begin(), request.end());
        Rebind(*query, kept);
        if (query->bytes.data() != kept.data() || !same(PrepareFilteredQuery(*query, filter, mask), prepared) ||
            !same(BlockedAnswer(*query, 10), BlockedAnswer(request, 10)))
            std::abort();
    }
    if (!prepared) return 0;
    if (prepared->size() > size + kMaxAddedBytes) std::abort();
    auto again = Parse(*prepared);
    if (!again || !again->header.Rd()) std::abort();
    auto names = RequestedDomains(*prepared);
    auto before = RequestedDomains(request);
    if (!names || !before || names->names != before->names || names->questionError) std::abort();
    return 0;
}
