// Each thread of the web office answers in its asker's language, whatever
// the process chose and whatever the other threads speak.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/messages.h"

namespace qelba {
namespace {

TEST(ThreadLanguage, EachThreadSpeaksItsOwnAndGetsItsEarlierChoiceBack) {
  const std::string process = messages::Language();
  ASSERT_TRUE(messages::HasCatalogue("es"));
  {
    messages::ThreadLanguage es("es");
    EXPECT_EQ(messages::Language(), "es");
    EXPECT_STREQ(_("Search"), "Buscar");
    std::string other;
    std::thread t([&] {
      messages::ThreadLanguage en("en");
      other = _("Search");
    });
    t.join();
    EXPECT_EQ(other, "Search");
    EXPECT_STREQ(_("Search"), "Buscar");
    {
      messages::ThreadLanguage unknown("xx");
      EXPECT_EQ(messages::Language(), "en");
    }
    EXPECT_EQ(messages::Language(), "es");
  }
  EXPECT_EQ(messages::Language(), process);
}

}  // namespace
}  // namespace qelba
