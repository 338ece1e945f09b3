// The user's lists: what an entry may be, how it is stored, and which entry decides a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/userlists.h"
#include "structs/userlists.h"

using namespace velnord;
using nlohmann::json;

namespace {

// Pins down the rules for the user's allow and block lists, from the typed entry to the verdict on
// a name. An entry is normalised or refused, a JSON array becomes a list without duplicates or is
// refused as a whole, and a matcher built from both lists finds the entry that decides. Two
// table-driven suites feed rows through a case struct and an empty fixture; single tests cover
// JSON, the matcher cache and lower-casing.
struct EntryCase {
    std::string entry;
    std::string stored; // empty: refused
};

class UserListEntry : public ::testing::TestWithParam<EntryCase> {};

} // namespace

TEST_P(UserListEntry, IsStoredLowerCaseWithoutWildcardAndDotOrRefused)
{
    const auto name = structs::NormalizeUserListEntry(GetParam().entry);
    if (GetParam().stored.empty()) {
        // The message after << is evaluated only when the check fails, which is when name does
        // hold a value to print.
        EXPECT_FALSE(name) << *name;
    } else {
        ASSERT_TRUE(name) << name.GetError().Text();
        EXPECT_EQ(*name, GetParam().stored);
    }
}

// The long rows sit on the DNS limits. A label of 63 characters passes and one of 64 does not; 63
// + 63 + 63 + 61 with three dots is 253 characters and passes, while a last label of 62 makes 254
// and is refused. Just one leading "*." is removed, so "*.*.example.com" still holds a wildcard,
// and "*." leaves no name at all.
INSTANTIATE_TEST_SUITE_P(
    Entries, UserListEntry,
    ::testing::Values(EntryCase{"Example.COM", "example.com"}, EntryCase{"*.ads.example.com.", "ads.example.com"},
                      EntryCase{"_dmarc.my-host.test", "_dmarc.my-host.test"}, EntryCase{"localhost", "localhost"},
                      EntryCase{std::string(63, 'a') + ".test", std::string(63, 'a') + ".test"},
                      EntryCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                    std::string(61, 'd'),
                                std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                    std::string(61, 'd')},
                      // refused
                      EntryCase{"", ""}, EntryCase{".", ""}, EntryCase{"*.", ""}, EntryCase{"a..b", ""},
                      EntryCase{".example.com", ""}, EntryCase{"*.*.example.com", ""}, EntryCase{"ex ample.com", ""},
                      EntryCase{"exa\x01mple.com", ""}, EntryCase{"ex\nample.com", ""}, EntryCase{"b\xc3\xa4r.de", ""},
                      EntryCase{"a/b.com", ""}, EntryCase{"example.com:80", ""},
                      EntryCase{std::string(64, 'a') + ".test", ""},
                      EntryCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                    std::string(62, 'd'),
                                ""},
                      EntryCase{std::string(10 * 1024, 'a'), ""}));

TEST(UserListJson, DropsDuplicatesAfterNormalisingAndKeepsTheFirstOrder)
{
    // The third entry becomes b.test and the fourth a.test, both already in the list, so three of
    // five remain.
    const auto list = structs::UserListFromJson(json{"b.test", "A.test", "*.b.test", "a.test.", "c.test"});
    ASSERT_TRUE(list) << list.GetError().Text();
    EXPECT_EQ(*list, (std::vector<std::string>{"b.test", "a.test", "c.test"}));
}

TEST(UserListJson, RefusesTheWholeListForOneBadEntryTypeOrSize)
{
    json tooMany = json::array();
    // Runs up to and including 2000, which gives 2,001 entries. The names all differ, so dropping
    // duplicates cannot bring the list back under the limit.
    for (int i = 0; i <= 2000; ++i)
        tooMany.push_back("n" + std::to_string(i) + ".test");
    json limit = tooMany;
    limit.erase(limit.size() - 1);
    ASSERT_TRUE(structs::UserListFromJson(limit)); // 2,000 is the most

    // Braces make an array and round brackets a bare value, so json("ok.test") is a string where a
    // list is expected. In the mixed arrays the first entry is good, which shows that it is not
    // kept on its own.
    for (const json& bad : {tooMany, json{"ok.test", 7}, json{"ok.test", nullptr}, json{"ok.test", json::array()},
                            json{"ok.test", "bad name"}, json("ok.test"), json(nullptr), json::object()})
        EXPECT_FALSE(structs::UserListFromJson(bad)) << bad.dump().substr(0, 80);
}

TEST(UserListJson, ErrorTextOfAHostileEntryIsShortAndPrintable)
{
    const auto list = structs::UserListFromJson(json{std::string(10 * 1024, 'x') + "\x01"});
    ASSERT_FALSE(list);
    EXPECT_LT(list.GetError().Text().size(), 200u);
    // Where char is signed, bytes from 0x80 up are negative and fail here too, so the text must be
    // plain ASCII without control characters.
    for (const char c : list.GetError().Text())
        EXPECT_GE(c, 0x20);
}

namespace {

struct MatchCase {
    std::string name;
    proxy::ListVerdict verdict;
    std::string entry;
};

class UserListMatch : public ::testing::TestWithParam<MatchCase> {};

} // namespace

TEST_P(UserListMatch, TheLongestCoveringEntryDecidesAndAllowWinsATie)
{
    // The first list allows and the second blocks. both.test is in both, for the tie.
    const proxy::UserListMatcher matcher(std::make_shared<const structs::UserLists>(structs::UserLists{
        {"good.example.com", "both.test", "test"}, {"example.com", "both.test", "ads.good.example.com", "x.org"}}));
    const auto match = matcher.Match(GetParam().name);
    EXPECT_EQ(match.verdict, GetParam().verdict);
    EXPECT_EQ(match.entry, GetParam().entry);
}

// An entry covers its own name and the names below it, and the entry with more labels wins:
// ads.good.example.com is blocked although good.example.com is allowed. Matching keeps to label
// borders, so notexample.com is not covered by example.com, nor xx.org by x.org. A name that
// nothing covers gives None and an empty entry.
INSTANTIATE_TEST_SUITE_P(
    Names, UserListMatch,
    ::testing::Values(MatchCase{"example.com", proxy::ListVerdict::Block, "example.com"},
                      MatchCase{"www.example.com", proxy::ListVerdict::Block, "example.com"},
                      MatchCase{"good.example.com", proxy::ListVerdict::Allow, "good.example.com"},
                      MatchCase{"a.b.good.example.com", proxy::ListVerdict::Allow, "good.example.com"},
                      MatchCase{"ads.good.example.com", proxy::ListVerdict::Block, "ads.good.example.com"},
                      MatchCase{"t.ads.good.example.com", proxy::ListVerdict::Block, "ads.good.example.com"},
                      MatchCase{"both.test", proxy::ListVerdict::Allow, "both.test"},
                      MatchCase{"in.both.test", proxy::ListVerdict::Allow, "both.test"},
                      MatchCase{"other.test", proxy::ListVerdict::Allow, "test"},
                      MatchCase{"notexample.com", proxy::ListVerdict::None, ""},
                      MatchCase{"example.com.evil", proxy::ListVerdict::None, ""},
                      MatchCase{"xx.org", proxy::ListVerdict::None, ""}, MatchCase{"com", proxy::ListVerdict::None, ""},
                      MatchCase{"", proxy::ListVerdict::None, ""}));

TEST(UserListCache, RebuildsOnlyForANewSnapshot)
{
    proxy::UserListCache cache;
    const auto first = std::make_shared<const structs::UserLists>(structs::UserLists{{}, {"a.test"}});
    const auto compiled = cache.Get(first);
    EXPECT_EQ(cache.Get(first), compiled);
    // first is still alive here, so the new snapshot cannot have the same address. The swapped
    // lists would show a stale matcher, which would answer Block.
    const auto second = std::make_shared<const structs::UserLists>(structs::UserLists{{"a.test"}, {}});
    EXPECT_EQ(cache.Get(second)->Match("a.test").verdict, proxy::ListVerdict::Allow);
}

TEST(LowerCaseName, LowersAsciiAndDropsTheTrailingDot)
{
    // Longer than either result, so any leftover text would show.
    std::string out = "previous content that is longer";
    proxy::LowerCaseName("WWW.Example.COM.", out);
    EXPECT_EQ(out, "www.example.com");
    proxy::LowerCaseName("\\195\\164.TEST", out); // escaped bytes stay as written
    EXPECT_EQ(out, "\\195\\164.test");
}
