// The progress display: the percentages a phase shows and when the window
// is redrawn.
#include <gtest/gtest.h>

#include "run/progress.h"

namespace qelba {
namespace {

using window::Recorded;

// Bar values and redraws recorded after `from`.
struct Shown {
  std::vector<int> bars;
  int redraws = 0;
};
// Looks at events from index `from` to the end, so callers note events.size() before the action
// they want to see.
Shown ShownSince(const window::RecordingServices& w, std::size_t from) {
  Shown s;
  for (std::size_t i = from; i < w.events.size(); ++i) {
    if (w.events[i].kind == Recorded::Kind::kBar) s.bars.push_back(w.events[i].value);
    if (w.events[i].kind == Recorded::Kind::kRedraw) ++s.redraws;
  }
  return s;
}

struct PhaseCase {
  const char* name;
  std::int32_t total;
  // Number of Advance calls, which may be fewer or more than the total.
  int steps;
  std::vector<int> bars;  // one redraw per bar value
  int last_percent;
};

// The percentage is units done times 100 over the total, fraction dropped and capped at 100. With
// 25 of 1000 that is 2.5, shown as 2, so only 1 and 2 reach the bar.
TEST(Progress, APhaseMovesTheBarOnlyWhenTheWholePercentageChanges) {
  const PhaseCase cases[] = {
      {"four units", 4, 4, {25, 50, 75, 100}, 100},
      {"one unit", 1, 1, {100}, 100},
      {"more units than the total stop at 100", 2, 7, {50, 100}, 100},
      {"a total of 0 shows 0 and does not fail", 0, 5, {}, 0},
      {"three units: the fraction is dropped", 3, 3, {33, 66, 100}, 100},
      {"a large total moves little", 1000, 25, {1, 2}, 2},
      {"a total many times the units does not move", 1000, 9, {}, 0},
      {"every percentage once for 200 units", 200, 200, [] {
         std::vector<int> v;
         for (int p = 1; p <= 100; ++p) v.push_back(p);
         return v;
       }(),
       100},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    window::RecordingServices w;
    run::Progress p(w);
    p.Open();
    // Noted after Open, which sets the bar to 0 itself; that value is not part of the phase.
    const std::size_t from = w.events.size();
    p.StartPhase(c.total);
    for (int i = 0; i < c.steps; ++i) p.Advance();
    const Shown s = ShownSince(w, from);
    EXPECT_EQ(s.bars, c.bars);
    EXPECT_EQ(s.redraws, static_cast<int>(c.bars.size()));
    // The count is not capped like the percentage: seven units of a total of 2 give 7 and 100.
    EXPECT_EQ(p.done(), c.steps) << "every unit is counted";
    EXPECT_EQ(p.percent(), c.last_percent);
    EXPECT_EQ(p.thermometer(), c.last_percent);
  }
}

TEST(Progress, OpeningShowsAnEmptyBarTheTitleAndAnEmptyText) {
  // Declared outside the block because it must outlive p, whose destruction at the block's end
  // records the closing event.
  window::RecordingServices w;
  {
    run::Progress p(w);
    p.Open();
    ASSERT_GE(w.events.size(), 2u);
    EXPECT_EQ(w.events[0].kind, Recorded::Kind::kProgressOpen);
    EXPECT_EQ(w.events[0].text, "Progress...");
    EXPECT_EQ(w.Bars(), std::vector<int>{0});
    EXPECT_EQ(w.Titles(), std::vector<std::string>{"Generando Reporte"});
    p.SetText(3, " Saldo 5");
    EXPECT_EQ(w.events.back().kind, Recorded::Kind::kText3);
    EXPECT_EQ(w.events.back().text, " Saldo 5");
  }
  EXPECT_EQ(w.events.back().kind, Recorded::Kind::kProgressClose) << "closed with the run's working data";
}

TEST(Progress, TheNextPhaseKeepsTheBarUntilItsPercentageDiffers) {
  window::RecordingServices w;
  run::Progress p(w);
  p.Open();
  p.StartPhase(4);
  p.Advance();  // 25
  std::size_t from = w.events.size();
  p.StartPhase(4);
  EXPECT_EQ(p.thermometer(), 25) << "a new phase leaves the bar alone";
  p.Advance();  // 25 again: nothing to redraw
  EXPECT_TRUE(ShownSince(w, from).bars.empty());
  p.Advance();
  EXPECT_EQ(ShownSince(w, from).bars, std::vector<int>{50});

  // After a phase that reached 100 the next one starts counting afresh.
  p.StartPhase(1);
  p.Advance();
  // Now 2 units of 1 are done, still 100 percent. Had the next phase kept this count, its first
  // unit would make 3 of 2 and show 100, not 50.
  p.Advance();
  from = w.events.size();
  p.StartPhase(2);
  p.Advance();
  p.Advance();
  EXPECT_EQ(ShownSince(w, from).bars, (std::vector<int>{50, 100}));
}

// A phase whose total costs a pass over a table of the fund asks for it
// only when the window shows the bar, and then once; the bar it shows is
// the same as with the total given outright.
TEST(Progress, ATotalIsCountedOnlyForAWindowThatShowsIt) {
  for (const bool shows : {true, false}) {
    SCOPED_TRACE(shows ? "shown" : "not shown");
    window::RecordingServices w;
    w.shows_progress = shows;
    run::Progress p(w);
    p.Open();
    int counted = 0;
    p.StartPhase([&counted] {
      ++counted;
      return 4;
    });
    const std::size_t from = w.events.size();
    EXPECT_EQ(counted, 0) << "not before the first unit";
    for (int i = 0; i < 4; ++i) p.Advance();
    EXPECT_EQ(counted, shows ? 1 : 0);
    EXPECT_EQ(ShownSince(w, from).bars, shows ? std::vector<int>({25, 50, 75, 100}) : std::vector<int>());
  }
}

}  // namespace
}  // namespace qelba
