// The reply analysis: answer summary, block-reason facts and the presentation text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dns;
    const std::span<const std::uint8_t> reply(data, size);
    const AnswerSummary summary = AnalyzeAnswer(reply);
    auto info = InspectReply(reply);
    const std::string text = Presentation(reply);
    // The three entry points share one decoder and must agree on what decodes.
    if (info.HasValue() != Parse(reply).HasValue()) std::abort();
    if (!info && (!summary.query.empty() || !summary.answer.empty())) std::abort();
    if (text.empty()) std::abort();
    return 0;
}
