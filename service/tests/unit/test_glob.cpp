/*
 * Pins down the pattern language used to choose extra DNS servers and the way a rule is picked
 * with it. A table runs patterns against names, then separate tests cover patterns that must be
 * rejected and a name that would make naive backtracking explode. The rule tests build on this: a
 * list of rules is compiled once, searched in rule order with the built-in rules in front, and
 * compared with a reference that works from the uncompiled list. The last test checks that the
 * compiled form is reused until another list object is passed in.
 */
#include <gtest/gtest.h>

#include "proxy/extradns.h"
#include "proxy/glob.h"

using namespace velnord;
using proxy::Glob;

struct GlobCase {
    std::string pattern;
    std::string name;
    bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a failing case
// as pattern and name.
void PrintTo(const GlobCase& c, std::ostream* os) { *os << '"' << c.pattern << "\" ~ \"" << c.name << '"'; }

class GlobTable : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobTable, MatchesWholeNames)
{
    const auto glob = Glob::Compile(GetParam().pattern);
    ASSERT_TRUE(glob.has_value());
    EXPECT_EQ(glob->Match(GetParam().name), GetParam().matches);
    // The same pattern as the only alternative of a group takes the general matching path.
    if (GetParam().pattern.find_first_of(",{}") == std::string::npos) {
        // Both paths must agree. The guard skips patterns containing a comma or brace, because the
        // wrapping group would give those characters another meaning: "a,b}" would turn into
        // "{a,b}}". The empty pattern becomes "{}", a group with one empty alternative.
        const auto general = Glob::Compile("{" + GetParam().pattern + "}");
        ASSERT_TRUE(general.has_value());
        EXPECT_EQ(general->Match(GetParam().name), GetParam().matches);
    }
}

// A nested case traced: in "{a,{b,c}*}.test" the name "cc.test" takes the outer second
// alternative, the inner "c", and lets the star cover the other "c".
INSTANTIATE_TEST_SUITE_P(
    Glob, GlobTable,
    ::testing::Values(
        // "*." + domain: every name below the domain, not the domain itself.
        GlobCase{"*.corp.test", "a.corp.test", true}, GlobCase{"*.corp.test", "a.b.corp.test", true},
        GlobCase{"*.corp.test", "corp.test", false}, GlobCase{"*.corp.test", "xcorp.test", false},
        GlobCase{"*.corp.test", ".corp.test", true}, GlobCase{"*.corp.test", "a.corp.test.x", false},
        // Case-sensitive, whole name.
        GlobCase{"*.corp.test", "A.CORP.TEST", false}, GlobCase{"corp.test", "corp.tes", false},
        GlobCase{"", "", true}, GlobCase{"", "a", false}, GlobCase{"*", "", true}, GlobCase{"**", "a.b", true},
        // Alternatives.
        GlobCase{"{mail,vpn}.corp.test", "mail.corp.test", true}, GlobCase{"{mail,vpn}.corp.test", "vpn.corp.test", true},
        GlobCase{"{mail,vpn}.corp.test", "www.corp.test", false},
        GlobCase{"{mail,vpn}.corp.test", "x.mail.corp.test", false}, GlobCase{"{,www.}corp.test", "corp.test", true},
        GlobCase{"{a,{b,c}*}.test", "cc.test", true}, GlobCase{"{*.a,b}.test", "x.y.a.test", true},
        // Single characters and sets.
        GlobCase{"?.test", "a.test", true}, GlobCase{"?.test", "ab.test", false}, GlobCase{"?.test", ".test", false},
        GlobCase{"?.test", "ä.test", true},  // one code point, two bytes
        GlobCase{"host[0-9].test", "host7.test", true}, GlobCase{"host[0-9].test", "hostx.test", false},
        GlobCase{"host[!0-9].test", "hostx.test", true}, GlobCase{"host[!0-9].test", "host7.test", false},
        GlobCase{"[abc]x", "bx", true}, GlobCase{"[a-cx-z]1", "y1", true}, GlobCase{"[-a]", "-", true},
        GlobCase{"[a-]", "-", true},
        // Escapes and characters that are ordinary outside their context.
        GlobCase{"\\*.test", "*.test", true}, GlobCase{"\\*.test", "a.test", false}, GlobCase{"a\\{b", "a{b", true},
        GlobCase{"a,b}", "a,b}", true}, GlobCase{"a]", "a]", true}, GlobCase{"[\\]]", "]", true},
        GlobCase{"{a\\,b,c}", "a,b", true}));

TEST(Glob, PatternsThatDoNotCompile)
{
    // Covers unclosed sets and groups, empty sets, a reversed range, an escape with nothing after
    // it, and a byte that is not valid UTF-8.
    for (const char* pattern : {"[", "[a", "[]", "[!]", "[z-a]", "{a,b", "{", "a\\", "[a-", "\xff.test"})
        EXPECT_FALSE(Glob::Compile(pattern).has_value()) << pattern;
}

TEST(Glob, LongNamesStayLinear)
{
    // Eight "a" characters can be placed in 250 positions in about 3.4e14 ways, and the missing
    // "b" makes every one fail. A matcher that tries them all would never finish here.
    const auto glob = Glob::Compile("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->Match(std::string(250, 'a')));
}

// Rule choice: built-in rules first, then the user's in order; a broken pattern matches nothing.
class RuleChoice : public ::testing::Test {
protected:
    // The order matters: "mail.corp.test" fits the last three rules, and the broken pattern stands
    // first to show that it does not stop the search.
    const structs::ExtraDnsServersConfiguration m_rules{
        {"[broken", {"10.0.0.9"}},
        {"*.corp.test", {"10.0.0.1"}},
        {"{mail,vpn}.corp.test", {"10.0.0.2"}},
        {"*", {"10.0.0.3"}},
    };
};

TEST_F(RuleChoice, CompiledRulesAgreeWithCompilingPerQuery)
{
    const auto list = std::make_shared<const structs::ExtraDnsServersConfiguration>(m_rules);
    proxy::CompiledRules compiled(list);
    const std::vector<std::vector<std::string>> queries{
        {"mail.corp.test"}, {"x.y.corp.test"}, {"other.test"}, {}, {"[broken"}, {"other.test", "a.corp.test"}};
    // The list holds a query without names and one spelled like the broken pattern; the latter
    // must fall through to "*".
    for (const auto& names : queries) {
        const auto* fast = compiled.Find(names);
        const auto reference = proxy::externalDNSServer(m_rules, names);
        ASSERT_EQ(fast != nullptr, reference.has_value());
        if (fast) EXPECT_EQ(*fast, *reference);
    }
    EXPECT_EQ(compiled.Find({"mail.corp.test"})->DnsServers[0], "10.0.0.1");  // first matching rule wins
    EXPECT_EQ(compiled.Find({"other.test", "a.corp.test"})->DnsServers[0], "10.0.0.1");  // rule order, not name order
    EXPECT_EQ(compiled.Find({}), nullptr);
}

TEST_F(RuleChoice, BuiltInRulesComeFirstAndAreRecognisedExactly)
{
    const auto& own = proxy::OwnExtraDnsServersConfiguration();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].Domain.substr(0, 2), "*.");
    const std::string ownName = "www." + own[0].Domain.substr(2);

    proxy::CompiledRules compiled(std::make_shared<const structs::ExtraDnsServersConfiguration>(m_rules));
    ASSERT_NE(compiled.Find({ownName}), nullptr);
    EXPECT_EQ(*compiled.Find({ownName}), own[0]);  // ahead of the user's "*"
    // The bare domain is not below itself, so the built-in "*." rule passes it by and the user's
    // "*" answers.
    EXPECT_EQ(compiled.Find({own[0].Domain.substr(2)})->DnsServers[0], "10.0.0.3");
    // Without a user list the built-in rules still apply.
    EXPECT_NE(proxy::CompiledRules(nullptr).Find({ownName}), nullptr);

    EXPECT_TRUE(proxy::IsOwnExtraDnsServer(own[1]));
    EXPECT_FALSE(proxy::IsOwnExtraDnsServer({"*.other.test", own[0].DnsServers}));
    // Domain and server list must both be equal; here the right domain comes with the first server
    // listed twice.
    EXPECT_FALSE(proxy::IsOwnExtraDnsServer({own[0].Domain, {own[0].DnsServers[0], own[0].DnsServers[0]}}));
}

TEST(RuleCache, RecompilesOnlyForANewSnapshot)
{
    proxy::RuleCache cache;
    auto list = std::make_shared<const structs::ExtraDnsServersConfiguration>(
        structs::ExtraDnsServersConfiguration{{"*.a.test", {"10.0.0.1"}}});
    const auto first = cache.Get(list);
    // The same list pointer gives back the same compiled object.
    EXPECT_EQ(cache.Get(list), first);
    auto replaced = std::make_shared<const structs::ExtraDnsServersConfiguration>(
        structs::ExtraDnsServersConfiguration{{"*.b.test", {"10.0.0.2"}}});
    const auto second = cache.Get(replaced);
    EXPECT_NE(second, first);
    // The rule from the first list must be gone, not merged with the new one.
    EXPECT_EQ(second->Find({"x.a.test"}), nullptr);
    EXPECT_NE(second->Find({"x.b.test"}), nullptr);
    EXPECT_EQ(cache.Get(nullptr)->Source(), nullptr);
}
