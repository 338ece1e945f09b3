// Cost of the three DNS operations on the per-query path, for our codec and for the two Debian
// libraries we could use instead (ldns, libknot):
//   Names:   header + questions of a query -> the requested names (routing)
//   Prepare: full decode of a query, RD set, options 19 and 20 added to its OPT, encoded again
//   Analyze: full decode of a typical answer and the first answer's data as text
// Run: velnor_dns_codec_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dns/message.h"

// Last: ldns' common.h defines macros that break later standard headers.
extern "C" {
#include <ldns/ldns.h>
#include <libknot/libknot.h>
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace velnord;

// A browser-like query: www.example.com A with an OPT record (UDP 1232, no options).
Bytes typicalQuery()
{
    return *dns::BuildQuery(0x1234, "www.example.com", dns::kTypeA, std::uint16_t{1232});
}

// www.example.com CNAME cdn.example.net, cdn.example.net A 192.0.2.1, compressed, with OPT.
Bytes typicalAnswer()
{
    // Built without OPT because the answer records must directly follow the question; OPT belongs
    // to the additional section and is appended last.
    Bytes m = *dns::BuildQuery(0x1234, "www.example.com", dns::kTypeA, std::nullopt);
    // The query becomes a response: 0x81 sets the response bit and RD, 0x80 sets RA with response
    // code 0. Bytes 7 and 11 are the low bytes of the answer and additional counts, so they must
    // match the two answers and one OPT appended below.
    m[2] = 0x81;
    m[3] = 0x80;
    m[7] = 2;
    m[11] = 1;
    // 0xC0, 12 is a compression pointer to offset 12, the question name right after the header.
    // The TTL 0x0E10 is 3600 seconds, and 17 is the length of the target: 1+3 for cdn, 1+7 for
    // example, 1+3 for net, and 1 for the root.
    const Bytes cname = {0xC0, 12, 0, 5, 0, 1, 0, 0, 0x0E, 0x10, 0, 17, 3, 'c', 'd', 'n', 7, 'e', 'x', 'a', 'm',
                         'p', 'l', 'e', 3, 'n', 'e', 't', 0};
    m.insert(m.end(), cname.begin(), cname.end());
    // The CNAME target is the last 17 bytes so far, so this must be computed before the next
    // insert. With a 33-byte query and the 29-byte CNAME record the size is 62 and the target
    // starts at 45. The pointer below has room for offsets up to 255 only.
    const std::uint8_t target = static_cast<std::uint8_t>(m.size() - 17);
    const Bytes a = {0xC0, target, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, 1};
    m.insert(m.end(), a.begin(), a.end());
    // Root name, type 41, then 0x04D0 = 1232 as the UDP size in the class field; the last two
    // zeros say that there are no options.
    const Bytes opt = {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0};
    m.insert(m.end(), opt.begin(), opt.end());
    return m;
}

// Option payloads for the ldns and libknot runs. The values 5 and 12 match the arguments
// OursPrepare passes, so change them together.
const std::uint8_t kOpt19[] = {5};
const std::uint8_t kOpt20[] = {12, 0};

// ---- ours ----

void OursNames(benchmark::State& state)
{
    const Bytes q = typicalQuery();
    // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
    for (auto _ : state) benchmark::DoNotOptimize(dns::RequestedDomains(q));
}

void OursPrepare(benchmark::State& state)
{
    const Bytes q = typicalQuery();
    // Tried once before the timed loop, so the check costs nothing in the measurement; after
    // SkipWithError the loop body does not run.
    if (!dns::PrepareFilteredQuery(q, 5, std::uint8_t{12})) state.SkipWithError("query not prepared");
    for (auto _ : state) benchmark::DoNotOptimize(dns::PrepareFilteredQuery(q, 5, std::uint8_t{12}));
}

void OursAnalyze(benchmark::State& state)
{
    const Bytes a = typicalAnswer();
    // The first answer is the CNAME, so the expected text is its target with the final dot, not
    // the address 192.0.2.1.
    if (dns::AnalyzeAnswer(a).answer != "cdn.example.net.") state.SkipWithError("answer not decoded");
    for (auto _ : state) benchmark::DoNotOptimize(dns::AnalyzeAnswer(a));
}

// ---- ldns ----

void LdnsNames(benchmark::State& state)
{
    const Bytes q = typicalQuery();
    for (auto _ : state) {
        ldns_pkt* pkt = nullptr;
        if (ldns_wire2pkt(&pkt, q.data(), q.size()) != LDNS_STATUS_OK) state.SkipWithError("ldns parse");
        ldns_rr_list* qs = ldns_pkt_question(pkt);
        for (size_t i = 0; i < ldns_rr_list_rr_count(qs); ++i) {
            char* name = ldns_rdf2str(ldns_rr_owner(ldns_rr_list_rr(qs, i)));
            benchmark::DoNotOptimize(name);
            // ldns_rdf2str allocates each string for the caller, so this release is part of the
            // measured cost; the question list itself belongs to the packet.
            free(name);
        }
        ldns_pkt_free(pkt);
    }
}

void LdnsPrepare(benchmark::State& state)
{
    const Bytes q = typicalQuery();
    for (auto _ : state) {
        ldns_pkt* pkt = nullptr;
        if (ldns_wire2pkt(&pkt, q.data(), q.size()) != LDNS_STATUS_OK) state.SkipWithError("ldns parse");
        ldns_pkt_set_rd(pkt, true);
        ldns_edns_option_list* list = ldns_pkt_edns_get_option_list(pkt);
        // The typical query has no options, so there is no list yet and one is created. Once set,
        // it belongs to the packet and is released with it.
        if (!list) {
            list = ldns_edns_option_list_new();
            ldns_pkt_set_edns_option_list(pkt, list);
        }
        ldns_edns_option_list_push(list, ldns_edns_new_from_data(static_cast<ldns_edns_option_code>(19), sizeof kOpt19, kOpt19));
        ldns_edns_option_list_push(list, ldns_edns_new_from_data(static_cast<ldns_edns_option_code>(20), sizeof kOpt20, kOpt20));
        uint8_t* wire = nullptr;
        size_t size = 0;
        if (ldns_pkt2wire(&wire, pkt, &size) != LDNS_STATUS_OK) state.SkipWithError("ldns encode");
        benchmark::DoNotOptimize(wire);
        // ldns_pkt2wire allocates the encoded message, which is separate from the packet and has
        // to be freed on its own.
        free(wire);
        ldns_pkt_free(pkt);
    }
}

void LdnsAnalyze(benchmark::State& state)
{
    const Bytes a = typicalAnswer();
    for (auto _ : state) {
        ldns_pkt* pkt = nullptr;
        if (ldns_wire2pkt(&pkt, a.data(), a.size()) != LDNS_STATUS_OK) state.SkipWithError("ldns parse");
        char* query = ldns_rdf2str(ldns_rr_owner(ldns_rr_list_rr(ldns_pkt_question(pkt), 0)));
        // Data field 0 is enough here because the first answer is a CNAME, whose only field is the
        // target name.
        char* answer = ldns_rdf2str(ldns_rr_rdf(ldns_rr_list_rr(ldns_pkt_answer(pkt), 0), 0));
        benchmark::DoNotOptimize(query);
        benchmark::DoNotOptimize(answer);
        free(query);
        free(answer);
        ldns_pkt_free(pkt);
    }
}

// ---- libknot ----

void KnotNames(benchmark::State& state)
{
    // Not const, because knot_pkt_new takes a writable pointer. The packet works on this buffer
    // without copying it, so q must outlive each packet.
    Bytes q = typicalQuery();
    // The name is written to this stack buffer, so unlike with ldns no string is allocated per
    // iteration. The extra byte is for the terminator.
    char name[KNOT_DNAME_TXT_MAXLEN + 1];
    for (auto _ : state) {
        knot_pkt_t* pkt = knot_pkt_new(q.data(), static_cast<uint16_t>(q.size()), nullptr);
        if (knot_pkt_parse_question(pkt) != KNOT_EOK) state.SkipWithError("knot parse");
        benchmark::DoNotOptimize(knot_dname_to_str(name, knot_pkt_qname(pkt), sizeof name));
        knot_pkt_free(pkt);
    }
}

void KnotPrepare(benchmark::State& state)
{
    Bytes q = typicalQuery();
    for (auto _ : state) {
        knot_pkt_t* pkt = knot_pkt_new(q.data(), static_cast<uint16_t>(q.size()), nullptr);
        if (knot_pkt_parse(pkt, 0) != KNOT_EOK || pkt->opt_rr == nullptr) state.SkipWithError("knot parse");
        // The options go into a copy, which leaves the parsed packet's own OPT record unchanged.
        knot_rrset_t* opt = knot_rrset_copy(pkt->opt_rr, nullptr);
        knot_edns_add_option(opt, 19, sizeof kOpt19, kOpt19, nullptr);
        knot_edns_add_option(opt, 20, sizeof kOpt20, kOpt20, nullptr);
        // A null buffer makes libknot allocate one. 512 bytes are ample: 33 for header and
        // question, 11 for the empty OPT, and 5 + 6 for the options make 55.
        knot_pkt_t* out = knot_pkt_new(nullptr, 512, nullptr);
        // Copies only the ID and the flags. The section counts stay out because the put calls
        // below count the records themselves.
        std::memcpy(out->wire, pkt->wire, 4);
        knot_wire_set_rd(out->wire);
        // The question has to be written before any section is begun, since it directly follows
        // the header.
        knot_pkt_put_question(out, knot_pkt_qname(pkt), knot_pkt_qclass(pkt), knot_pkt_qtype(pkt));
        knot_pkt_begin(out, KNOT_ADDITIONAL);
        // Without flags the packet does not take over opt, so it is freed separately below.
        if (knot_pkt_put(out, 0, opt, 0) != KNOT_EOK) state.SkipWithError("knot encode");
        benchmark::DoNotOptimize(out->size);
        knot_rrset_free(opt, nullptr);
        knot_pkt_free(out);
        knot_pkt_free(pkt);
    }
}

void KnotAnalyze(benchmark::State& state)
{
    Bytes a = typicalAnswer();
    char name[KNOT_DNAME_TXT_MAXLEN + 1];
    char data[1024];
    for (auto _ : state) {
        knot_pkt_t* pkt = knot_pkt_new(a.data(), static_cast<uint16_t>(a.size()), nullptr);
        if (knot_pkt_parse(pkt, 0) != KNOT_EOK) state.SkipWithError("knot parse");
        benchmark::DoNotOptimize(knot_dname_to_str(name, knot_pkt_qname(pkt), sizeof name));
        // Points into the parsed packet, so its data must be turned into text before
        // knot_pkt_free.
        const knot_rrset_t* first = knot_pkt_rr(knot_pkt_section(pkt, KNOT_ANSWER), 0);
        benchmark::DoNotOptimize(knot_rrset_txt_dump_data(first, 0, data, sizeof data, &KNOT_DUMP_STYLE_DEFAULT));
        knot_pkt_free(pkt);
    }
}

}  // namespace

// Registered by operation rather than by library, so the three results to compare appear next to
// each other in the report.
BENCHMARK(OursNames);
BENCHMARK(LdnsNames);
BENCHMARK(KnotNames);
BENCHMARK(OursPrepare);
BENCHMARK(LdnsPrepare);
BENCHMARK(KnotPrepare);
BENCHMARK(OursAnalyze);
BENCHMARK(LdnsAnalyze);
BENCHMARK(KnotAnalyze);

BENCHMARK_MAIN();
