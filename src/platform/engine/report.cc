#include "platform/engine/report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/picture.h"

namespace qelba::engine {
namespace {

bool IsBlankText(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string_view CutTrailingSpaces(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

// A text that stands for the widest content a picture prints, so that an
// auto-sized field has the same box on every row whatever its value: digits
// are all one width in the fonts the layout uses, and a pattern keeps its
// literal characters.
std::string SampleText(const std::string& picture_text) {
  const picture::Picture pic = picture::Parse(picture_text);
  if (pic.kind == picture::Kind::kPattern) {
    std::string s = pic.pattern;
    for (char& ch : s) {
      if (ch == '<' || ch == '#') ch = '0';
    }
    return s;
  }
  return std::string(static_cast<std::size_t>(std::max(pic.width, 0)), '0');
}

}  // namespace

struct Report::Impl {
  enum class State { kPrepared, kOpen, kClosed };

  Layout layout;
  VariableSource& variables;
  TextMeasure& measure;
  std::vector<PageSink*> sinks;
  std::map<int, Font> fonts;  // by control or band number, from SetControlFont
  bool landscape = false;
  State state = State::kPrepared;
  std::optional<engine::Page> page;  // the page being filled
  int used = 0;                      // height of the detail area already filled
  int pages_started = 0;
  Status status;
  // Auto widths and ascents depend only on the control and its font, so they
  // are measured once per control until a font changes.
  std::unordered_map<const Control*, double> auto_widths;
  std::unordered_map<const Control*, int> ascents;

  Impl(const Layout& l, VariableSource& v, TextMeasure& m)
      : layout(l), variables(v), measure(m) {}

  bool HoldsNumber(int number) const {
    auto in = [number](const Band& b) {
      if (b.control_number == number) return true;
      for (const Control& c : b.controls) {
        if (c.number == number) return true;
      }
      return false;
    };
    if (in(layout.page_header) || in(layout.page_footer)) return true;
    for (const Band& b : layout.detail_bands) {
      if (in(b)) return true;
    }
    return false;
  }

  // A font set by number reaches only the control of that number: a band's
  // font does not pass to its controls, so unnumbered controls always keep
  // the layout's font.
  const Font& FontOf(const Control& c) const {
    if (c.number > 0) {
      if (auto it = fonts.find(c.number); it != fonts.end()) return it->second;
    }
    return layout.font;
  }

  std::string FieldText(const Control& c) {
    const FieldValue value = variables.Value(c.text);
    if (const auto* text = std::get_if<std::string>(&value)) {
      return c.picture.empty() ? *text : picture::FormatText(c.picture, *text);
    }
    const double number = std::get<double>(value);
    if (!std::isfinite(number)) {
      status.Update(Status::Invalid(fmt::format("report {}: field {} ({}) is not a finite number",
                                                layout.name, c.number, c.text)));
      return {};
    }
    return c.picture.empty() ? fmt::format("{}", number) : picture::Format(c.picture, number);
  }

  std::string TextOf(const Control& c) {
    switch (c.kind) {
      case ControlKind::kLabel:
        return c.text;
      case ControlKind::kField:
        return std::string(CutTrailingSpaces(FieldText(c)));
      case ControlKind::kPageNumber:
        return std::string(CutTrailingSpaces(picture::Format(c.picture, pages_started)));
      case ControlKind::kLine:
        break;
    }
    return {};
  }

  double AutoWidth(const Control& c, const Font& font, const std::string& text) {
    const bool sampled = c.kind != ControlKind::kLabel && !c.picture.empty();
    // A field without a picture has no fixed width: it is as wide as its text.
    if (!sampled && c.kind != ControlKind::kLabel) return measure.Width(font, text);
    auto it = auto_widths.find(&c);
    if (it != auto_widths.end()) return it->second;
    const double w = measure.Width(font, sampled ? SampleText(c.picture) : text);
    auto_widths.emplace(&c, w);
    return w;
  }

  // A text wider than the box of its control is cut, at a character, to
  // what fits, so it never runs into the control beside it. Within a hair
  // (about one screen pixel) a text still counts as fitting: font measures
  // differ that much between devices, and the layout's own texts are sized
  // to their boxes that closely (36 underscores in a box of 2219).
  static constexpr double kFitTolerance = 10;
  std::string FitToBox(std::string text, const Font& font, int width) {
    const double room = width + kFitTolerance;
    if (measure.Width(font, text) <= room) return text;
    while (!text.empty()) {
      std::size_t cut = text.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 lead byte
      text.resize(cut);
      if (measure.Width(font, text) <= room) break;
    }
    return std::string(CutTrailingSpaces(text));
  }

  // The paper in the orientation of pages started now.
  int PageHeight() const { return landscape ? layout.paper_width : layout.paper_height; }
  // The page areas keep their distance from the top of the paper, and the
  // page footer its distance from the bottom: on a shorter page the detail
  // area ends that much higher, so every band is printed on the paper.
  int Shortening(int page_height) const { return std::max(0, layout.paper_height - page_height); }
  int DetailHeight(int page_height) const {
    return std::max(0, layout.detail_area.height - Shortening(page_height));
  }

  void PlaceControl(const Control& c, int ox, int oy) {
    engine::Page& p = *page;
    const int x = ox + c.x;
    const int y = oy + c.y;
    if (c.kind == ControlKind::kLine) {
      // Lines are black whatever font the settings give their number.
      p.ops.emplace_back(LineOp{x, y, x + c.width.value_or(0), y + c.height.value_or(0), 0, 0});
      return;
    }
    std::string text = TextOf(c);
    if (IsBlankText(text)) return;
    const Font& font = FontOf(c);
    if (c.width) text = FitToBox(text, font, *c.width - (c.align == Align::kRightIndent ? c.indent : 0));
    TextOp op;
    op.font = font;
    op.text = text;
    auto ascent = ascents.find(&c);
    if (ascent == ascents.end()) ascent = ascents.emplace(&c, Round(measure.Ascent(font))).first;
    op.baseline = y + ascent->second;
    if (!c.width && c.kind == ControlKind::kLabel) {
      // An auto-sized label fills its box exactly, so every alignment puts it
      // at the box's left edge; anchoring there avoids rounding the measure.
      op.anchor = Anchor::kLeft;
      op.x = x;
    } else {
      const double width = c.width ? *c.width : AutoWidth(c, font, text);
      switch (c.align) {
        case Align::kLeft:
          op.anchor = Anchor::kLeft;
          op.x = x;
          break;
        case Align::kRight:
          op.anchor = Anchor::kRight;
          op.x = Round(x + width);
          break;
        case Align::kCenter:
          op.anchor = Anchor::kCenter;
          op.x = Round(x + width / 2);
          break;
        case Align::kRightIndent:
          op.anchor = Anchor::kRight;
          op.x = Round(x + width - c.indent);
          break;
      }
    }
    p.ops.emplace_back(std::in_place_type<TextOp>, std::move(op));
  }

  void PlaceBand(const Band& band, int ox, int oy) {
    for (const Control& c : band.controls) PlaceControl(c, ox, oy);
  }

  void StartPage() {
    ++pages_started;
    page.emplace();
    page->number = pages_started;
    page->width = landscape ? layout.paper_height : layout.paper_width;
    page->height = PageHeight();
    used = 0;
    PlaceBand(layout.page_header, layout.header_area.x, layout.header_area.y);
  }

  void FinishPage() {
    PlaceBand(layout.page_footer, layout.footer_area.x, layout.footer_area.y - Shortening(page->height));
    for (PageSink* sink : sinks) status.Update(sink->Page(*page));
    page.reset();
    used = 0;
  }

  void PrintBand(const Band& band) {
    const int needed = band.offset + band.height;
    // A band never starts a page it cannot fill alone: one taller than the
    // whole detail area is printed at the top and runs over.
    if (page && used > 0 && used + needed > DetailHeight(page->height)) FinishPage();
    if (!page) StartPage();
    PlaceBand(band, layout.detail_area.x, layout.detail_area.y + used + band.offset);
    used += needed;
  }
};

Report::Report(const Layout& layout, VariableSource& variables, TextMeasure& measure)
    : impl_(std::make_unique<Impl>(layout, variables, measure)) {}

Report::~Report() = default;

void Report::AddPageSink(PageSink* sink) {
  if (sink != nullptr) impl_->sinks.push_back(sink);
}

void Report::Open() {
  impl_->state = Impl::State::kOpen;
  impl_->page.reset();
  impl_->used = 0;
  impl_->pages_started = 0;
}

void Report::SetControlFont(int control_number, const Font& font) {
  if (control_number <= 0 || !impl_->HoldsNumber(control_number)) return;
  impl_->fonts[control_number] = font;
  impl_->auto_widths.clear();
  impl_->ascents.clear();
}

void Report::SetLandscape(bool landscape) { impl_->landscape = landscape; }

void Report::PrintBand(int band_number) {
  if (impl_->state != Impl::State::kOpen) {
    impl_->status.Update(Status::Invalid(fmt::format(
        "report {}: band {} printed while the report is not open", impl_->layout.name,
        band_number)));
    return;
  }
  if (const Band* band = impl_->layout.FindBand(band_number)) impl_->PrintBand(*band);
}

void Report::EndPage() {
  if (impl_->page) impl_->FinishPage();
}

void Report::Close() {
  if (impl_->state != Impl::State::kOpen) return;
  EndPage();
  impl_->state = Impl::State::kClosed;
}

int Report::PageCount() const { return impl_->pages_started; }

const Status& Report::status() const { return impl_->status; }

}  // namespace qelba::engine
