// The print target of a preview is worked out only when a preview shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/window/window.h"

namespace qelba::window {
namespace {

TEST(PreviewTarget, AskedForOnlyByAPreviewThatShowsIt) {
  int asked = 0;
  PreviewContent content;
  content.print_target_of = [&asked] {
    ++asked;
    return std::string("impresora oficina (1 copia)");
  };
  EXPECT_EQ(content.PrintTarget(), "impresora oficina (1 copia)");
  EXPECT_EQ(asked, 1);

  // A terminal preview that does not ask (input is not a terminal) answers
  // without it.
  if (isatty(STDIN_FILENO) != 1) {
    asked = 0;
    TerminalOptions yes;
    yes.answer = true;
    EXPECT_TRUE(TerminalServices(yes)->Preview(content));
    EXPECT_EQ(asked, 0);
  }

  // A recorded preview keeps the text itself.
  asked = 0;
  RecordingServices rec;
  EXPECT_FALSE(rec.Preview(content));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(rec.previews.size(), 1u);
  EXPECT_EQ(rec.previews[0].print_target, "impresora oficina (1 copia)");
  EXPECT_FALSE(rec.previews[0].print_target_of);

  // A target given as text wins.
  content.print_target = "archivo x.pdf";
  asked = 0;
  EXPECT_EQ(content.PrintTarget(), "archivo x.pdf");
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace qelba::window
