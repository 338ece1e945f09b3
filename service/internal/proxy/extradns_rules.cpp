/*
 * Decides which split-DNS rule claims a query and builds the keys that tie a reply to its
 * question. Patterns and names are both lowered before matching. CompiledRules keeps one compiled
 * glob per rule and tries the built-in rules before the user's, while externalDNSServer walks just
 * the list it is given. The two exchangeKey overloads start from raw bytes or from a parsed query,
 * and their results must agree byte for byte.
 */
#include "proxy/extradns.h"

#include <algorithm>

#include "build_settings.h"
#include "dns/message.h"
#include "dns/query.h"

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

// Patterns are compiled in lower case and matched against lower-case names (RFC 4343).
std::optional<Glob> compileLower(const std::string& pattern)
{
    return Glob::Compile(dns::AsciiLower(pattern));
}

// Slot i belongs to rule i of OwnExtraDnsServersConfiguration, and Find relies on that pairing, so
// a pattern that does not compile keeps an empty slot. Built once, on first use.
const std::vector<std::optional<Glob>>& ownGlobs()
{
    static const auto globs = [] {
        std::vector<std::optional<Glob>> out;
        for (const auto& rule : OwnExtraDnsServersConfiguration())
            out.push_back(compileLower(rule.Domain));
        return out;
    }();
    return globs;
}

bool anyMatches(const std::optional<Glob>& glob, const std::vector<std::string>& lowerNames)
{
    if (!glob) return false;
    return std::any_of(lowerNames.begin(), lowerNames.end(), [&](const std::string& n) { return glob->Match(n); });
}

std::vector<std::string> lowered(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names)
        out.push_back(dns::AsciiLower(name));
    return out;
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

// m_globs stays parallel to *m_source, one slot per rule even when a pattern fails, because Find
// turns a glob index back into a rule. With a null list it stays empty and only built-in rules can
// match.
CompiledRules::CompiledRules(structs::ExtraDnsServersList rules) : m_source(std::move(rules))
{
    if (!m_source) return;
    m_globs.reserve(m_source->size());
    for (const auto& rule : *m_source)
        m_globs.push_back(compileLower(rule.Domain));
}

// The result points into the static built-in list or into *m_source, so a user's rule must not be
// used once its list is gone. Rule order decides, not name order: an earlier rule matching the
// second name beats a later one matching the first.
const structs::ExtraDnsServer* CompiledRules::Find(const std::vector<std::string>& askedNames) const
{
    // Names are copied only when one holds an ASCII capital; otherwise they are matched in place.
    const bool mixedCase = std::any_of(askedNames.begin(), askedNames.end(), [](const std::string& name) {
        return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    });
    std::vector<std::string> lowerCopy;
    if (mixedCase) lowerCopy = lowered(askedNames);
    const auto& names = mixedCase ? lowerCopy : askedNames;
    const auto& own = OwnExtraDnsServersConfiguration();
    for (std::size_t i = 0; i < own.size(); ++i)
        if (anyMatches(ownGlobs()[i], names)) return &own[i];
    for (std::size_t i = 0; i < m_globs.size(); ++i)
        if (anyMatches(m_globs[i], names)) return &(*m_source)[i];
    return nullptr;
}

// Returns a copy, so the result does not depend on the lifetime of `rules`.
std::optional<structs::ExtraDnsServer> externalDNSServer(const structs::ExtraDnsServersConfiguration& rules,
                                                         const std::vector<std::string>& names)
{
    const auto lowerNames = lowered(names);
    for (const auto& rule : rules)
        if (anyMatches(compileLower(rule.Domain), lowerNames)) return rule;
    return std::nullopt;
}

namespace detail {

namespace {
// Ends one question's part of an exchange key: after its lower-case name, a NUL, then type and class.
void appendQuestionEnd(std::string& key, const dns::QuestionView& question)
{
    // Type and class take two bytes each, high byte first: type 28 with class 1 appends 00 1C 00
    // 01 after the NUL.
    key.push_back('\0');
    key.push_back(static_cast<char>(question.type >> 8));
    key.push_back(static_cast<char>(question.type));
    key.push_back(static_cast<char>(question.klass >> 8));
    key.push_back(static_cast<char>(question.klass));
}
}  // namespace

std::string exchangeKey(std::span<const std::uint8_t> message)
{
    const auto view = dns::Parse(message);
    if (!view) return {};
    std::string key;
    for (const auto& question : view->questions) {
        auto name = dns::NameText(message, question.nameOffset, true);
        if (!name) return {};
        key += dns::AsciiLower(std::move(*name));
        appendQuestionEnd(key, question);
    }
    return key;
}

std::string exchangeKey(const dns::Query& query)
{
    // Names and questions are paired by index below, so unequal counts give the empty key.
    if (!query.valid || query.names.size() != query.view.questions.size()) return {};
    std::string key;
    for (std::size_t i = 0; i < query.names.size(); ++i) {
        const dns::QuestionView& question = query.view.questions[i];
        key += dns::AsciiLower(query.names[i]);
        // The other overload adds no dot of its own; this one does so that both spell a name
        // alike, without which equal questions would get different keys.
        key.push_back('.');
        appendQuestionEnd(key, question);
    }
    return key;
}

}  // namespace detail

}  // namespace velnord::proxy
