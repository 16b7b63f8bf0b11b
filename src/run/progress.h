// The progress display of a run: the window with its title, two texts and
// bar, and the counting of units of work in the current phase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/working_data.h"
#include "platform/window/window.h"

namespace qelba::run {

class Progress final : public data::ProgressSink {
 public:
  explicit Progress(window::WindowServices& windows);
  ~Progress() override;

  // Shows the window: bar 0, title "Generando Reporte", text 2 empty.
  void Open();
  // Starts a phase of `total` units.
  void StartPhase(std::int32_t total);
  // Starts a phase whose units `count` tells, asked only when the window
  // shows the bar and the first unit is done (a count can cost a pass over
  // a table of the fund).
  void StartPhase(std::function<std::int32_t()> count);

  void SetText(int control, const std::string& text) override;
  // AdvanceProgress: counts one unit; moves the bar when the whole-number
  // percentage changes (at most 100).
  void Advance() override;

  std::int32_t total() const { return total_; }
  std::int32_t done() const { return done_; }
  int percent() const { return percent_; }
  int thermometer() const { return thermometer_; }

 private:
  std::unique_ptr<window::ProgressWindow> window_;
  std::function<std::int32_t()> count_;  // the phase's total, while not asked yet
  std::int32_t total_ = 0;      // ProgressTotal
  std::int32_t done_ = 0;       // ProgressDone
  std::uint8_t percent_ = 0;    // ProgressPercent
  std::uint8_t thermometer_ = 0;  // PROGRESS:THERMOMETER
};

}  // namespace qelba::run
