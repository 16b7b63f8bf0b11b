// The PDF reader module: poppler's C++ library behind the plain function of
// engine/pdf_reading.h. Only the structures of that header cross; the
// module holds no state between reads but poppler's own.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <poppler-rectangle.h>

#include <climits>
#include <memory>
#include <mutex>

#include "platform/engine/pdf_reading.h"

namespace {

std::string Utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  std::string out(bytes.begin(), bytes.end());
  // A terminating zero some versions keep.
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// FNV-1a over the pixels of each row (not the padding after them).
std::uint64_t LookOf(const poppler::image& img) {
  // 0 stands for no usable image; a real hash that comes out as 0 is returned as 1 to keep the two
  // apart.
  if (!img.is_valid()) return 0;
  std::uint64_t h = 1469598103934665603ULL;
  // Four bytes a pixel holds because Read asks the renderer for argb32.
  const int bytes = img.width() * 4;
  for (int y = 0; y < img.height(); ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(img.const_data()) +
                               static_cast<std::ptrdiff_t>(y) * img.bytes_per_row();
    for (int x = 0; x < bytes; ++x) h = (h ^ row[x]) * 1099511628211ULL;
  }
  return h == 0 ? 1 : h;
}

// `closure` is the complaints vector that qelba_pdf_read registers along with this function.
void Keep(const std::string& message, void* closure) {
  static_cast<std::vector<std::string>*>(closure)->push_back(message);
}
void Drop(const std::string&, void*) {}

void Read(const char* data, std::size_t size, qelba::engine::PdfReading& out) {
  // poppler takes the length as an int, so a larger size must be turned away before the cast
  // below.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    out.problem = "it is too large to read";
    return;
  }
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!doc) {
    out.problem = "it is not a PDF the reader can open";
    return;
  }
  if (doc->is_locked()) {
    out.problem = "it is encrypted";
    return;
  }
  out.keywords = Utf8(doc->info_key("Keywords"));
  out.subject = Utf8(doc->info_key("Subject"));
  const int n = doc->pages();
  // Checked before any page is created or rendered; keywords and subject are already filled in
  // when this refuses.
  if (n > qelba::engine::kMostPdfPages) {
    out.problem = "it has " + std::to_string(n) + " pages, more than any statement has";
    return;
  }
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_argb32);
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    qelba::engine::PdfTextPage page;
    if (!p) {
      // An unreadable page still gets an empty entry, so pages[i] stays page i + 1; the read goes
      // on.
      out.complaints.push_back("page " + std::to_string(i + 1) + " cannot be read");
      out.pages.push_back(page);
      continue;
    }
    const poppler::rectf box = p->page_rect(poppler::media_box);
    // Written as a negated "fits" test so that a NaN side is refused too, and placed before
    // rendering so that an oversized page never gets a bitmap.
    if (!(box.width() <= qelba::engine::kLargestPdfPageSide && box.height() <= qelba::engine::kLargestPdfPageSide)) {
      out.problem = "its page " + std::to_string(i + 1) + " is larger than any statement's page";
      out.pages.clear();
      return;
    }
    page.width = box.width();
    page.height = box.height();
    for (const poppler::text_box& t : p->text_list(poppler::page::text_list_include_font)) {
      const poppler::rectf b = t.bbox();
      // A font size of 0.0 means that poppler gave no font information for the word.
      page.words.push_back({Utf8(t.text()), b.x(), b.y(), b.width(), b.height(),
                            t.has_font_info() ? t.get_font_size() : 0.0});
    }
    page.look = LookOf(renderer.render_page(p.get()));
    out.pages.push_back(std::move(page));
  }
  // Set last, so every early return above leaves it false with `problem` saying why.
  out.opened = true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void qelba_pdf_read(int version, const char* data,
                                                                      std::size_t size,
                                                                      qelba::engine::PdfReading& out) {
  out = qelba::engine::PdfReading{};
  if (version != qelba::engine::kPdfReaderInterfaceVersion) {
    out.problem = "the PDF reader module is of another version of the program";
    return;
  }
  // poppler's error function is one for the process: reads take turns.
  static std::mutex turns;
  std::lock_guard<std::mutex> lock(turns);
  // poppler now holds a pointer into `out`, which is valid only during this call; the lock keeps
  // another read from redirecting the messages.
  poppler::set_debug_error_function(Keep, &out.complaints);
  try {
    Read(data, size, out);
  } catch (const std::exception& e) {
    // Pages gathered before the throw stay in `out`, so `opened` and `problem` are what mark the
    // read as failed.
    out.opened = false;
    out.problem = std::string("the reader failed: ") + e.what();
  }
  // Runs after a caught exception as well, still under the lock, so later poppler messages do not
  // reach the caller's vector.
  poppler::set_debug_error_function(Drop, nullptr);
}
