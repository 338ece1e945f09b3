// The built-in endpoints are build settings; a typo in one only shows when the service first
// needs it, so check them here.
#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "dnscrypt/stamp.h"

TEST(BuildSettings, BuiltInStampIsAValidDnsCryptStamp)
{
    const auto stamp = velnord::dnscrypt::ParseStamp(velnord::build::kDefaultDNSCryptStamp);
    ASSERT_TRUE(stamp) << stamp.GetError().Text();
}

TEST(BuildSettings, BuiltInDohAddressIsAnHttpsDnsQueryUrl)
{
    const std::string url = velnord::build::kDefaultDohURL;
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_GT(url.size(), std::string("https:///dns-query").size());
    EXPECT_EQ(url.substr(url.size() - 10), "/dns-query") << url;
}
