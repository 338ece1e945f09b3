// The query view, the reply edits and the TCP framing on hostile bytes. The view never reads
// outside the message; a fitted reply always decodes and stays within its limit; the framing
// gives back exactly the frames of a stream however it is cut.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dns/framing.h"
#include "dns/message.h"
#include "dns/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dns;
    const std::span<const std::uint8_t> input(data, size);

    if (auto query = ParseQuery(input)) {
        if (query->questionEnd > size || (query->cacheable && !query->valid)) std::abort();
        for (const auto& option : query->options)
            if (option.data.data() < data || option.data.data() + option.data.size() > data + size) std::abort();
        const auto servFail = ServFail(*query);
        if (!Parse(servFail)) std::abort();
    }

    const std::size_t limit = size > 0 ? 512 + std::size_t{data[0]} * 8 : 512;
    std::vector<std::uint8_t> reply(input.begin(), input.end());
    const bool keepOpt = size > 1 && (data[1] & 1);
    const bool fitted = static_cast<bool>(FitReply(reply, keepOpt, limit));
    const bool changed = reply != std::vector<std::uint8_t>(input.begin(), input.end());
    // An edited reply always decodes; a reply that decodes is over the limit only when header
    // and questions alone are longer (with the kept OPT record).
    const auto after = Parse(reply);
    if (changed && (!fitted || !after)) std::abort();
    if (fitted && after && reply.size() > limit && after->records.size() > (keepOpt ? 1u : 0u)) std::abort();
    std::vector<std::uint8_t> edited(input.begin(), input.end());
    if (RemoveOption(edited, kOptionCookie) && !Parse(edited)) std::abort();

    // The input as a TCP stream, cut into pieces whose sizes come from the input itself.
    FrameSplitter splitter;
    std::size_t fed = 0, taken = 0;
    bool bad = false;
    while (fed < size && !bad) {
        const std::size_t piece = std::min<std::size_t>(size - fed, 1 + data[fed] % 97);
        splitter.Append(input.subspan(fed, piece));
        fed += piece;
        std::span<const std::uint8_t> frame;
        for (;;) {
            const auto next = splitter.Take(frame);
            if (next == FrameSplitter::Next::NeedMore) break;
            if (next == FrameSplitter::Next::Bad) {
                bad = true;
                break;
            }
            // Each frame is the bytes behind its length prefix in the stream.
            if (frame.size() < kHeaderSize || taken + 2 + frame.size() > size ||
                !std::equal(frame.begin(), frame.end(), data + taken + 2))
                std::abort();
            taken += 2 + frame.size();
        }
    }
    if (!bad && taken + splitter.Buffered() != size) std::abort();
    return 0;
}
