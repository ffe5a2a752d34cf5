#include "core/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.hpp"

namespace ruvo {
namespace {

struct PolicyCase {
  std::string address;
  bool allowed_in_window;
  // What the system browser is handed when the window may not load it ("" when nothing).
  std::string opened;
};

std::string product(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + build::kProductDomain + std::string(suffix);
}

std::vector<PolicyCase> policy_cases() {
  return {
      // Loopback web addresses load in the window, whatever the port and path.
      {"http://127.0.0.1:3000/chat", true, ""},
      {"https://localhost:5173/deep/path?q=1#f", true, ""},
      {"http://localhost/", true, ""},
      {"HTTP://LOCALHOST:8080/Upper", true, ""},
      // The parser reads these as 127.0.0.1 itself, the same address the web view connects to.
      {"http://2130706433/", true, ""},
      {"http://0x7f.1/", true, ""},
      {"http://127.1:3000/", true, ""},
      {"http://0177.0.0.1/", true, ""},
      {"http://127.0.0.1./", true, ""},
      // User-info is not the host: only the host after "@" counts.
      {"http://evil.com@127.0.0.1:3000/", true, ""},
      {"http://127.0.0.1@evil.com/", false, ""},
      {"http://localhost:3000@evil.com/", false, ""},
      // Loopback names inside other hosts, other loopback forms, trailing dots.
      {"http://localhost.evil.com/", false, ""},
      {"http://127.0.0.1.evil.com/", false, ""},
      {"http://evil-localhost/", false, ""},
      {"http://localhost./", false, ""},
      {"http://[::1]:3000/", false, ""},
      {"http://127.0.0.2/", false, ""},
      {"http://0.0.0.0:3000/", false, ""},
      // The local UI's port by the name localhost: the engine tries ::1 first, where another
      // program may listen while the stack serves 127.0.0.1 only. Other ports keep the name.
      {"http://localhost:3000/chat", false, ""},
      {"https://localhost:3000/", false, ""},
      {"HTTP://LOCALHOST:3000/auth/local-callback?exchange_token=t", false, ""},
      {"http://localhost:3001/", true, ""},
      // Launcher, bridge and inert schemes.
      {"app://localhost/index.html", true, ""},
      {"ipc://localhost/stack_start", true, ""},
      {"asset://localhost/some/file.png", true, ""},
      {"about:blank", true, ""},
      {"data:text/html,<p>hi</p>", true, ""},
      {"blob:http://127.0.0.1:3000/8d1c2f", true, ""},
      // Other schemes never load and are never handed on, even with a listed host.
      {"file:///etc/passwd", false, ""},
      {"mailto:team@slack.com", false, ""},
      {"tel:+15550100", false, ""},
      {"javascript:alert(1)", false, ""},
      {"ws://127.0.0.1:3000/socket", false, ""},
      {"ftp://slack.com/", false, ""},
      {"ruvo://local-callback?exchange_token=t", false, ""},
      // Ordinary web sites: refused, nothing else.
      {"https://example.com/", false, ""},
      // The product's hosted origin and its subdomains open in the browser.
      {product("https://", "/"), false, product("https://", "/")},
      {product("https://www.", "/pricing?plan=pro#top"), false,
       product("https://www.", "/pricing?plan=pro#top")},
      {product("https://evil", "/"), false, ""},
      // Exact and subdomain entries.
      {"https://slack.com/", false, "https://slack.com/"},
      {"https://acme.slack.com/signin", false, "https://acme.slack.com/signin"},
      {"HTTPS://ACME.SLACK.COM/Path", false, "https://acme.slack.com/Path"},
      {"http://github.com/login", false, "http://github.com/login"},
      {"https://gist.github.com/", false, "https://gist.github.com/"},
      {"https://notion.so/", false, "https://notion.so/"},
      {"https://www.notion.so/page", false, "https://www.notion.so/page"},
      {"https://api.notion.com/v1/oauth/authorize", false,
       "https://api.notion.com/v1/oauth/authorize"},
      {"https://discord.com/oauth2/authorize", false, "https://discord.com/oauth2/authorize"},
      {"https://login.microsoftonline.com/common", false,
       "https://login.microsoftonline.com/common"},
      // Subdomains only.
      {"https://google.com/", false, ""},
      {"https://accounts.google.com/o/oauth2/auth", false,
       "https://accounts.google.com/o/oauth2/auth"},
      {"https://atlassian.com/", false, ""},
      {"https://auth.atlassian.com/authorize", false, "https://auth.atlassian.com/authorize"},
      // Exact only.
      {"https://x.api.notion.com/", false, ""},
      {"https://cdn.discord.com/", false, ""},
      {"https://microsoftonline.com/", false, ""},
      {"https://evil.login.microsoftonline.com/", false, ""},
      // Look-alikes.
      {"https://slack.com.evil.com/", false, ""},
      {"https://evilslack.com/", false, ""},
      {"https://slack.com./", false, ""},
      {"https://slack.com%2Eevil.com/", false, ""},
      {"https://slack.com@evil.com/", false, ""},
      {"https://notion.so.evil.com/", false, ""},
      // The opener gets the parser's serialisation, user-info included.
      {"https://127.0.0.1@slack.com/", false, "https://127.0.0.1@slack.com/"},
  };
}

struct RecordingOpener {
  std::vector<std::string> opened;
  ExternalOpener get() {
    return [this](const std::string& url) { opened.push_back(url); };
  }
};

std::vector<std::string> expected_opens(const PolicyCase& c) {
  if (c.opened.empty()) return {};
  return {c.opened};
}

TEST(NavigationPolicy, NavigationHookAllowsLoopbackAndHandsListedHostsToTheBrowser) {
  for (const auto& c : policy_cases()) {
    SCOPED_TRACE(c.address);
    auto url = Url::parse(c.address);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(allow_navigation(*url), c.allowed_in_window);

    RecordingOpener parsed;
    EXPECT_EQ(decide_navigation(*url, parsed.get()),
              c.allowed_in_window ? NavigationDecision::kAllow : NavigationDecision::kDeny);
    EXPECT_EQ(parsed.opened, expected_opens(c));

    RecordingOpener raw;
    EXPECT_EQ(decide_navigation(std::string_view(c.address), raw.get()),
              c.allowed_in_window ? NavigationDecision::kAllow : NavigationDecision::kDeny);
    EXPECT_EQ(raw.opened, expected_opens(c));
  }
}

TEST(NavigationPolicy, ExternalHandOffDependsOnlyOnTheHostList) {
  for (const auto& c : policy_cases()) {
    SCOPED_TRACE(c.address);
    auto url = Url::parse(c.address);
    ASSERT_TRUE(url) << url.error();
    RecordingOpener opener;
    maybe_open_external(*url, opener.get());
    EXPECT_EQ(opener.opened, expected_opens(c));
  }
}

TEST(NavigationPolicy, NewWindowIsAlwaysDeniedAndListedHostsOpenInTheBrowser) {
  for (const auto& c : policy_cases()) {
    SCOPED_TRACE(c.address);
    RecordingOpener opener;
    EXPECT_EQ(decide_new_window(std::string_view(c.address), opener.get()),
              NavigationDecision::kDeny);
    EXPECT_EQ(opener.opened, expected_opens(c));
  }
}

TEST(NavigationPolicy, UnparsableAddressIsDeniedAndOpenedNowhere) {
  for (const char* address : {"http://[::1", "", "https://slack.com:99999/", "not a url"}) {
    SCOPED_TRACE(address);
    RecordingOpener opener;
    EXPECT_EQ(decide_navigation(std::string_view(address), opener.get()),
              NavigationDecision::kDeny);
    EXPECT_EQ(decide_new_window(std::string_view(address), opener.get()),
              NavigationDecision::kDeny);
    EXPECT_TRUE(opener.opened.empty());
  }
}

}  // namespace
}  // namespace ruvo
