/*
 * Checks how a reference resolves against the website's base URL, whether a URL has the same
 * origin as the base, and how a path is appended to the base. Each table row runs as its own
 * traced case, so a failing row names its inputs.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr const char* kBase = "https://orvane.example";

TEST(ResolveWebsiteUrl, ResolvesLikeABrowser) {
    struct Case {
        const char* base;
        const char* ref;
        const char* want;  // nullptr: cannot be resolved
    };
    // The rows show the resolver's rules. Backslashes count as slashes. White space at the ends is
    // dropped, and so are tabs or newlines inside. The default port and an upper-case scheme or
    // host are normalised. A non-web scheme or an unclosed IPv6 bracket gives no result.
    const Case cases[] = {
        {kBase, "/terms", "https://orvane.example/terms"},
        {kBase, "account/settings", "https://orvane.example/account/settings"},
        {"https://orvane.example/a/b", "c", "https://orvane.example/a/c"},
        {"https://orvane.example/a/b", "../c?x=1#f", "https://orvane.example/c?x=1#f"},
        {kBase, "/a/./b/../c", "https://orvane.example/a/c"},
        {kBase, "https://other.example/x", "https://other.example/x"},
        {kBase, "//other.example/x", "https://other.example/x"},
        {kBase, "\\\\other.example/x", "https://other.example/x"},
        {kBase, "/\\other.example/x", "https://other.example/x"},
        {kBase, "  /terms\n", "https://orvane.example/terms"},
        {kBase, "/te\trms", "https://orvane.example/terms"},
        {kBase, "?q=1", "https://orvane.example/?q=1"},
        {kBase, "", "https://orvane.example/"},
        {kBase, "#top", "https://orvane.example/#top"},
        {"https://orvane.example/p?q#old", "", "https://orvane.example/p?q"},
        {kBase, "HTTPS://ORVANE.EXAMPLE:443/x", "https://orvane.example/x"},
        {kBase, "http://[::1", nullptr},
        {kBase, "mailto:someone@orvane.example", nullptr},
        {kBase, "/a b", "https://orvane.example/a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
        auto got = resolve_website_url(c.base, c.ref);
        if (!c.want) {
            // The streamed value is evaluated only when the check fails, which is when got holds a
            // value, so the dereference prints the unexpected URL.
            EXPECT_FALSE(got) << *got;
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(IsWebsiteUrl, ComparesSchemeHostAndEffectivePort) {
    struct Case {
        const char* base;
        const char* url;
        bool same;
    };
    // A user-info prefix does not match, because the host after the @ is the one compared.
    // Localhost is not taken as 127.0.0.1. An ftp base matches nothing, not even its own URL.
    const Case cases[] = {
        {kBase, "https://orvane.example/terms", true},
        {kBase, "https://orvane.example:443/terms", true},
        {kBase, "https://ORVANE.example/x", true},
        {kBase, "http://orvane.example/terms", false},
        {kBase, "https://orvane.example:8443/terms", false},
        {kBase, "https://other.example/terms", false},
        {kBase, "https://orvane.example.evil.example/", false},
        {kBase, "https://orvane.example@evil.example/", false},
        {kBase, "javascript:alert(1)", false},
        {kBase, "file:///etc/passwd", false},
        {kBase, "not a url", false},
        {"http://127.0.0.1:47800", "http://127.0.0.1:47800/link?code=AB12CD", true},
        {"http://127.0.0.1:47800", "http://127.0.0.1/link", false},
        {"http://127.0.0.1:47800", "http://localhost:47800/link", false},
        {"http://orvane.example", "http://orvane.example:80/", true},
        {"ftp://orvane.example", "ftp://orvane.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " vs " + c.url);
        EXPECT_EQ(is_website_url(c.base, c.url), c.same);
    }
}

TEST(JoinWebsitePath, DropsEveryLeadingSlash) {
    // However many slashes the path begins with, exactly one separates it from the base, and an
    // empty path still yields the trailing slash.
    EXPECT_EQ(join_website_path(kBase, "api/link.php"), "https://orvane.example/api/link.php");
    EXPECT_EQ(join_website_path(kBase, "///api/link.php"), "https://orvane.example/api/link.php");
    EXPECT_EQ(join_website_path(kBase, ""), "https://orvane.example/");
}

}  // namespace
}  // namespace orvane
