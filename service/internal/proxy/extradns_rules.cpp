#include "proxy/extradns.h"

#include <algorithm>

#include "build_settings.h"
#include "dns/message.h"

namespace velnord::proxy {

namespace {

std::string joined(const std::vector<std::string>& servers)
{
    std::string out;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i > 0) out += ',';
        out += servers[i];
    }
    return out;
}

const std::vector<std::optional<Glob>>& ownGlobs()
{
    static const auto globs = [] {
        std::vector<std::optional<Glob>> out;
        for (const auto& rule : OwnExtraDnsServersConfiguration()) out.push_back(Glob::Compile(rule.Domain));
        return out;
    }();
    return globs;
}

bool anyMatches(const std::optional<Glob>& glob, const std::vector<std::string>& names)
{
    if (!glob) return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return glob->Match(n); });
}

}  // namespace

const structs::ExtraDnsServersConfiguration& OwnExtraDnsServersConfiguration()
{
    static const structs::ExtraDnsServersConfiguration rules{
        {std::string("*.") + build::kOwnDomain1, {build::kOwnDomainsResolver}},
        {std::string("*.") + build::kOwnDomain2, {build::kOwnDomainsResolver}},
    };
    return rules;
}

bool IsOwnExtraDnsServer(const structs::ExtraDnsServer& rule)
{
    const auto servers = joined(rule.DnsServers);
    for (const auto& own : OwnExtraDnsServersConfiguration())
        if (own.Domain == rule.Domain && joined(own.DnsServers) == servers) return true;
    return false;
}

CompiledRules::CompiledRules(structs::ExtraDnsServersList rules) : m_source(std::move(rules))
{
    if (!m_source) return;
    m_globs.reserve(m_source->size());
    for (const auto& rule : *m_source) m_globs.push_back(Glob::Compile(rule.Domain));
}

const structs::ExtraDnsServer* CompiledRules::Find(const std::vector<std::string>& names) const
{
    const auto& own = OwnExtraDnsServersConfiguration();
    for (std::size_t i = 0; i < own.size(); ++i)
        if (anyMatches(ownGlobs()[i], names)) return &own[i];
    for (std::size_t i = 0; i < m_globs.size(); ++i)
        if (anyMatches(m_globs[i], names)) return &(*m_source)[i];
    return nullptr;
}

std::shared_ptr<const CompiledRules> RuleCache::Get(const structs::ExtraDnsServersList& rules)
{
    {
        std::lock_guard lock(m_mutex);
        // The cache keeps its source list alive, so an equal pointer is the same snapshot.
        if (m_compiled && m_compiled->Source() == rules) return m_compiled;
    }
    auto compiled = std::make_shared<const CompiledRules>(rules);
    std::lock_guard lock(m_mutex);
    m_compiled = compiled;
    return compiled;
}

std::optional<structs::ExtraDnsServer> externalDNSServer(const structs::ExtraDnsServersConfiguration& rules,
                                                         const std::vector<std::string>& names)
{
    for (const auto& rule : rules)
        if (anyMatches(Glob::Compile(rule.Domain), names)) return rule;
    return std::nullopt;
}

namespace detail {

std::string exchangeKey(std::span<const std::uint8_t> message)
{
    std::string key;
    if (message.size() < dns::kHeaderSize) return key;
    key.append(reinterpret_cast<const char*>(message.data()), 2);  // message ID
    const std::size_t qdcount = (std::size_t{message[4]} << 8) | message[5];
    std::size_t pos = dns::kHeaderSize;
    for (std::size_t q = 0; q < qdcount; ++q) {
        auto name = dns::NameText(message, pos, true);
        if (!name) return key + "\x01";  // an unreadable question: the ID and what came before
        // Skip the name in place: labels up to the root label or a compression pointer.
        while (pos < message.size() && message[pos] != 0 && (message[pos] & 0xC0) != 0xC0) pos += message[pos] + 1u;
        pos += (pos < message.size() && message[pos] != 0) ? 2 : 1;
        if (pos + 4 > message.size()) return key + "\x01";
        for (auto& c : *name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key.push_back('\0');
        key += *name;
        key.append(reinterpret_cast<const char*>(message.data() + pos), 4);  // type and class
        pos += 4;
    }
    return key;
}

}  // namespace detail

}  // namespace velnord::proxy
