/*
 * Looks up each name of a table with IsCanaryName and compares the answer with the expected flag.
 */
#include <gtest/gtest.h>

#include "proxy/canary.h"

using velnord::proxy::IsCanaryName;

struct CanaryCase {
    const char* name;
    bool canary;
};

class Canary : public ::testing::TestWithParam<CanaryCase> {};

TEST_P(Canary, OnlyTheExactNamesCount)
{
    EXPECT_EQ(IsCanaryName(GetParam().name), GetParam().canary) << GetParam().name;
}

// Case is ignored and one trailing dot is accepted, so "MASK.icloud.com." counts while
// "mask.icloud.com.." does not. Subdomains, parent domains and longer names that merely begin with
// a canary are refused, and so are the empty name and the lone dot.
INSTANTIATE_TEST_SUITE_P(Names, Canary,
                         ::testing::Values(CanaryCase{"use-application-dns.net", true},
                                           CanaryCase{"mask.icloud.com", true}, CanaryCase{"mask-h2.icloud.com", true},
                                           CanaryCase{"Use-Application-DNS.NET.", true},
                                           CanaryCase{"MASK.icloud.com.", true},
                                           CanaryCase{"www.use-application-dns.net", false},
                                           CanaryCase{"application-dns.net", false}, CanaryCase{"icloud.com", false},
                                           CanaryCase{"mask-h3.icloud.com", false},
                                           CanaryCase{"mask.icloud.com.evil.test", false},
                                           CanaryCase{"mask.icloud.co", false}, CanaryCase{"mask.icloud.com..", false},
                                           CanaryCase{"", false}, CanaryCase{".", false}));
