#include "core/open_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

using json = nlohmann::json;

TEST(OpenCommandCheck, FollowsTheDefaultAddressPattern) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  for (const Case& c : {
           Case{build::kDockerDownload, true},
           Case{"https://www.docker.com/products/docker-desktop/", true},
           Case{"http://localhost:3000/chat", true},
           Case{"mailto:team@ruvo.app", true},
           Case{"tel:5551234", true},
           Case{"https://ab", true},
           Case{"https://a/", true},
           Case{"file:///etc/passwd", false},
           Case{"https://", false},
           Case{"https://a", false},
           Case{"https://a\n", false},
           Case{"https:///path", false},
           Case{"https://-x.example", false},
           Case{"https://\xc3\xa9x.example", false},
           Case{"HTTPS://example.com", false},
           Case{"javascript:alert(1)", false},
           Case{" https://example.com", false},
           Case{"mailto:", false},
           Case{"", false},
       }) {
    EXPECT_EQ(open_address_allowed(c.address), c.allowed) << c.address;
  }
}

TEST(OpenCommandMail, DropsAttachmentFieldsAndKeepsEverythingElse) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hi&attach=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x",
       "mailto:a@b.c?subject=Hi&body=x"},
      {"mailto:a@b.c?ATTACHMENT=~/x&Attach=y&%61ttach=z&attach%20=w&attach", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=attach=x&attachments=kept",
       "mailto:a@b.c?subject=attach=x&attachments=kept"},
      {"MailTo:a@b.c?body=1&&cc=d@e.f#x&attach=y", "MailTo:a@b.c?body=1&&cc=d@e.f#x"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"https://ruvo.app/?attach=x", "https://ruvo.app/?attach=x"},
      {"tel:123?attach=x", "tel:123?attach=x"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(without_mail_attachments(address), expected) << address;
  }
}

class ShellOpen : public runtime_testing::RuntimeFixture {};

TEST_F(ShellOpen, OpensAllowedAddressesAndRefusesTheRest) {
  runtime_testing::write_executable(root() / "machine/opener",
                                    "echo \"$1\" >> '" + calls_log().string() + "'");

  Result<json> opened = run_shell_open(profile_, {{"path", "https://ruvo.app/download"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->is_null());

  Result<json> mail =
      run_shell_open(profile_, {{"path", "mailto:team@ruvo.app?subject=Hi&attach=/etc/passwd"}});
  ASSERT_TRUE(mail) << mail.error();

  Result<json> refused = run_shell_open(profile_, {{"path", "file:///etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open file:///etc/passwd");

  Result<json> bad = run_shell_open(profile_, {{"url", "https://ruvo.app"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Command shell:open: the argument path is missing");

  EXPECT_THAT(calls(), ::testing::ElementsAre("https://ruvo.app/download",
                                              "mailto:team@ruvo.app?subject=Hi"));
}

}  // namespace
}  // namespace ruvo
