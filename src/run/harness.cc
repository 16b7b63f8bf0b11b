/*
 * Carries one request through a statement run and gathers what comes of it in a RunResult.
 * RunStatement hands the run two wrappers, one around the window services and one in front of the
 * observer; both write into the result by reference while passing calls on, so the result has to
 * outlive them. The requested clock covers the run alone, and the PDF and the export are then made
 * from the collected content. An exception that reaches RunStatement turns the result into a
 * cancelled one.
 */
#include "run/harness.h"

#include <exception>

namespace qelba::run {
namespace {

// Shows what the request's services show, and keeps the texts for the
// result.
class Shown final : public window::WindowServices {
 public:
  Shown(std::shared_ptr<window::WindowServices> inner, std::vector<std::string>& texts)
      : inner_(std::move(inner)), texts_(texts) {}
  void MessageBox(const std::string& text, const std::string& caption, int icon, window::Buttons b) override {
    // Kept before it is shown, so the text is in the result even when the inner services throw.
    texts_.push_back(text);
    inner_->MessageBox(text, caption, icon, b);
  }
  void Stop(const std::string& text) override {
    texts_.push_back(text);
    inner_->Stop(text);
  }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return inner_->CreateProgressWindow(title);
  }
  bool Preview(const window::PreviewContent& content) override { return inner_->Preview(content); }

 private:
  std::shared_ptr<window::WindowServices> inner_;
  std::vector<std::string>& texts_;
};

// Fills the result as the run hands its content over, and passes every
// event on to the request's observer.
class Collector final : public StatementObserver {
 public:
  // A PDF request keeps the pages even without keep_pages, because WriteExtras renders from
  // result.pages once the run is over.
  Collector(const RunRequest& request, RunResult& result)
      : next_(request.observer.get()),
        keep_pages_(request.keep_pages || request.pdf.has_value()),
        result_(result) {}
  void StatementProduced(const report::StatementRecord& statement) override {
    result_.statement = statement;
    if (next_ != nullptr) next_->StatementProduced(statement);
  }
  void PagesProduced(const std::vector<engine::Page>& pages) override {
    // Counted apart from the copy: the number stands when the pages are not kept or are cleared
    // after the PDF.
    result_.page_count = pages.size();
    if (keep_pages_) result_.pages = pages;
    if (next_ != nullptr) next_->PagesProduced(pages);
  }
  void OutputFailed(const std::string& message) override {
    result_.output_failures.push_back(message);
    if (next_ != nullptr) next_->OutputFailed(message);
  }
  void OutputFinished(const OutputSummary& summary) override {
    result_.output = summary;
    if (next_ != nullptr) next_->OutputFinished(summary);
  }

 private:
  StatementObserver* next_;
  bool keep_pages_;
  RunResult& result_;
};

// The clock of the request, for the run only: what was fixed before comes
// back however the run ends.
class ClockFor {
 public:
  explicit ClockFor(const std::optional<std::pair<DayNumber, ClockTime>>& at) : before_(FixedNow()) {
    if (at) FixNow(at->first, at->second);
  }
  ~ClockFor() { FixNow(before_.first, before_.second); }
  ClockFor(const ClockFor&) = delete;
  ClockFor& operator=(const ClockFor&) = delete;

 private:
  std::pair<DayNumber, ClockTime> before_;
};

// One extra output: what its writer answered, or what it threw. The run
// itself is complete either way.
template <class Write>
Status Written(Write&& write) {
  // A std::exception ends here as a status, so a failed PDF neither keeps the export from being
  // tried nor reaches RunStatement, which would cancel the run.
  try {
    return write();
  } catch (const std::exception& e) {
    return Status::Io(e.what());
  }
}

// The extra outputs of a completed run, from its content.
void WriteExtras(const RunRequest& request, RunResult& result) {
  if (!result.completed() || !result.statement) return;
  const report::StatementRecord& statement = *result.statement;
  if (request.pdf) {
    result.pdf = Written([&] {
      const engine::PdfMetadata metadata =
          request.pdf->metadata ? request.pdf->metadata(statement) : engine::PdfMetadata{};
      return engine::RenderPdf(result.pages, request.pdf->file, metadata);
    });
    if (!request.keep_pages) result.pages.clear();
  }
  if (request.export_content && request.export_content->write) {
    result.export_content =
        Written([&] { return request.export_content->write(statement, request.export_content->file); });
  }
}

}  // namespace

RunResult RunStatement(const RunRequest& request) noexcept {
  RunResult result;
  dict::ThreadSet& thread = dict::CurrentThread();
  std::shared_ptr<window::WindowServices> base;
  // Speaks to base and not to Shown, which would add the text to the messages a second time. base
  // is still null when the failure came before it was set. The inner try is needed because an
  // exception leaving this noexcept lambda would end the process.
  auto stopped = [&](const char* text) noexcept {
    thread.global_response = static_cast<std::uint8_t>(Response::kCancelled);
    result.response = Response::kCancelled;
    try {
      result.messages.emplace_back(text);
      if (base) base->Stop(text);
    } catch (...) {
    }
  };
  try {
    base = request.windows ? request.windows : window::Current();
    auto windows = std::make_shared<Shown>(base, result.messages);
    Collector collector(request, result);
    data::RunTrace* trace = request.trace;
    if (trace == nullptr && request.observer) trace = request.observer->Trace();
    {
      // Declared before the run, so the run is also destroyed under the requested clock.
      ClockFor clock(request.as_of);
      StatementRun run({windows, request.chooser.get(), &collector, trace});
      run.Execute();
      result.response = run.response();
    }
    WriteExtras(request, result);
  } catch (const std::exception& e) {
    stopped(e.what());
  } catch (...) {
    stopped("the statement run stopped for an unknown reason; the statement was not produced");
  }
  // A cancelled result can still hold a statement or pages that the collector stored before the
  // exception.
  return result;
}

void Qelba() noexcept {
  RunRequest request;
  request.observer = CurrentObserver();
  (void)RunStatement(request);
}

}  // namespace qelba::run
