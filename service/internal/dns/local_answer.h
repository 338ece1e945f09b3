#pragma once
// Replies the service makes itself, without asking any resolver.

#include <cstdint>
#include <span>
#include <vector>

#include "dns/query.h"
#include "util/result.h"

namespace velnord::dns {

// The reply to a query for a name the user blocks: the request's ID, opcode and RD with QR and RA
// set, NOERROR, its first question as sent (uncompressed), and for a question of type A one
// record 0.0.0.0, for AAAA one record ::, both with `ttl` and owned by the question name; other
// types get no records. A request with an EDNS record gets an OPT record (UDP size 1232, DO copied)
// in the reply. The request is validated whole first (see Parse); one without a question fails.
[[nodiscard]] Result<std::vector<std::uint8_t>> BlockedAnswer(std::span<const std::uint8_t> request, std::uint32_t ttl);
// The same for a parsed query, without parsing it again.
[[nodiscard]] Result<std::vector<std::uint8_t>> BlockedAnswer(const Query& request, std::uint32_t ttl);

} // namespace velnord::dns
