// Answer-cache inputs as untrusted bytes: the whole input is read as a client's query (its cache
// key, on both roads) and as a resolver's reply to a fixed query, which is stored, served back and
// shared. A served or shared copy must keep the asker's ID and question and stay a valid message.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "dns/message.h"
#include "proxy/answercache.h"

using velnord::proxy::AnswerCache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    (void)AnswerCache::KeyOf(input, AnswerCache::Road::Filtered);
    (void)AnswerCache::KeyOf(input, AnswerCache::Road::Split);

    static const auto query = *velnord::dns::BuildQuery(0x4242, "Name.Test", velnord::dns::kTypeA, 1232);
    static const auto key = *AnswerCache::KeyOf(query, AnswerCache::Road::Filtered);
    const auto keepsAsker = [](const std::vector<std::uint8_t>& reply) {
        if (reply.size() < key.questionEnd || reply[0] != 0x42 || reply[1] != 0x42) return false;
        if (!std::equal(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(key.questionEnd),
                        reply.begin() + 12))
            return false;
        return velnord::dns::Parse(reply).HasValue();
    };

    AnswerCache cache(4);
    if (cache.Store(key, input, "fuzz", cache.Generation())) {
        const auto hit = cache.Lookup(key, query);
        if (hit && (hit->reply.size() != size || !keepsAsker(hit->reply))) std::abort();
    }
    if (const auto shared = AnswerCache::Adapt(key, input, query); shared && !keepsAsker(*shared)) std::abort();
    return 0;
}
