/*
 * Turns finished units of work into a whole-number percentage and redraws the window only when
 * that number changes. StartPhase resets the counts but not the bar, which moves at the next
 * Advance that yields a different figure.
 */
#include "run/progress.h"

#include <algorithm>

namespace qelba::run {

Progress::Progress(window::WindowServices& windows) : window_(windows.CreateProgressWindow("Progress...")) {}

Progress::~Progress() {
  if (window_) window_->Close();
}

void Progress::Open() {
  window_->Show();
  thermometer_ = 0;
  window_->SetBar(0);
  window_->SetText(0, "Generando Reporte");
  window_->SetText(2, "");
  window_->Redraw();
}

void Progress::StartPhase(std::int32_t total) {
  count_ = nullptr;
  total_ = total;
  done_ = 0;
  percent_ = 0;
}

void Progress::StartPhase(std::function<std::int32_t()> count) {
  StartPhase(0);
  // Stored after the delegated call, which sets count_ to null.
  count_ = std::move(count);
}

void Progress::SetText(int control, const std::string& text) { window_->SetText(control, text); }

void Progress::Advance() {
  ++done_;
  if (percent_ >= 100) return;
  if (count_) {
    // The count stays pending while the window does not show; done_ still grows meanwhile.
    if (!window_->Shows()) return;
    total_ = count_();
    count_ = nullptr;
  }
  // A phase of no units cannot be measured; it shows 0.
  const std::int64_t pct = total_ > 0 ? static_cast<std::int64_t>(done_) * 100 / total_ : 0;
  percent_ = static_cast<std::uint8_t>(std::clamp<std::int64_t>(pct, 0, 100));
  if (percent_ != thermometer_) {
    thermometer_ = percent_;
    window_->SetBar(thermometer_);
    window_->Redraw();
  }
}

}  // namespace qelba::run
