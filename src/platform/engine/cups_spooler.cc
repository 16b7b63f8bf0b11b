// The print spooler on CUPS: destinations are asked for the page
// descriptions they take (document-format-supported), and a document goes
// as one job (Create-Job, then one Send-Document).
#include <cups/cups.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/engine/printer.h"

namespace qelba::engine {
namespace {

// Lets a Connection close itself on every early return below. unique_ptr skips the deleter for
// null, so a failed connect needs no special case.
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;
// Owns responses only. Requests stay raw pointers because cupsDoRequest frees the request it is
// given; wrapping one here would free it twice.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Message = std::unique_ptr<ipp_t, IppDeleter>;

// The name is for error texts. cupsServer can return null, from which a std::string must not be
// built, hence the fallback.
std::string ServerName() {
  const char* server = cupsServer();
  return server != nullptr ? server : "localhost";
}

Status Unreachable(const std::string& printer) {
  return Status::Io(fmt::format("printer {}: the print spooler is not running or cannot be reached ({})", printer,
                                ServerName()));
}

// A connection to the scheduler the client tools would use.
Connection Connect() {
  // AF_UNSPEC admits IPv4 and IPv6, 1 asks for a blocking connection, and the attempt gives up
  // after 30000 ms. Failure yields a null Connection, which callers test before use.
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

// The destination's attributes, looked up as a printer and then as a class.
Status DestinationAttributes(http_t* http, const std::string& printer, Message* out) {
  static const char* const kWanted[] = {"document-format-supported", "printer-name"};
  // For a destination "lp1" the first round asks for /printers/lp1 and the second for
  // /classes/lp1. Only "not found" leads to the next round; any other outcome returns at once.
  for (const char* kind : {"printers", "classes"}) {
    char uri[HTTP_MAX_URI];
    // The coding flag percent-encodes the name, so "a b" becomes /printers/a%20b. Port 0 leaves
    // the port out of the URI.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/%s/%s", kind,
                     printer.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kWanted / sizeof kWanted[0]), nullptr, kWanted);
    Message response(cupsDoRequest(http, request, "/"));  // takes the request
    // Read at once, since the next CUPS request replaces the last error.
    const ipp_status_t status = cupsLastError();
    // IPP success codes sort below the error codes, so the comparison also accepts successes with
    // a remark, such as ignored attributes.
    if (response && status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
      *out = std::move(response);
      return Status::Ok();
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND) continue;
    // With no response, these codes mean that nobody answered. The same code inside a response is
    // the scheduler's own refusal and is reported below with its text.
    if (!response && (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL)) {
      return Unreachable(printer);
    }
    return Status::Io(fmt::format("printer {}: the print spooler refused the question: {}", printer,
                                  cupsLastErrorString()));
  }
  return Status::NotFound(fmt::format("printer {}: the print spooler ({}) has no such printer", printer, ServerName()));
}

// Holds no state: apart from DefaultDestination, which uses the library's default connection, each
// operation opens its own connection and closes it on return.
class Cups final : public PrintSpooler {
 public:
  std::string DefaultDestination() override {
    const char* name = cupsGetDefault2(CUPS_HTTP_DEFAULT);
    return name != nullptr ? name : "";
  }

  Status FormatFor(const std::string& printer, DocumentFormat* format) override {
    Connection http = Connect();
    if (!http) return Unreachable(printer);
    Message attrs;
    if (Status st = DestinationAttributes(http.get(), printer, &attrs); !st.ok()) return st;
    bool pdf = false, postscript = false;
    // Both flags are gathered before choosing, so PDF wins whatever the order: a list of
    // PostScript, then PDF gives kPdf. Without the attribute both stay false and the result is
    // Invalid.
    if (ipp_attribute_t* a = ippFindAttribute(attrs.get(), "document-format-supported", IPP_TAG_MIMETYPE)) {
      for (int i = 0; i < ippGetCount(a); ++i) {
        const char* v = ippGetString(a, i, nullptr);
        if (v == nullptr) continue;
        if (std::strcmp(v, CUPS_FORMAT_PDF) == 0) pdf = true;
        if (std::strcmp(v, CUPS_FORMAT_POSTSCRIPT) == 0) postscript = true;
      }
    }
    if (pdf) {
      *format = DocumentFormat::kPdf;
    } else if (postscript) {
      *format = DocumentFormat::kPostScript;
    } else {
      return Status::Invalid(fmt::format("printer {}: takes neither PDF nor PostScript", printer));
    }
    return Status::Ok();
  }

  // The calls must run in this order: create the job, start the document, write its bytes, finish
  // it. `*job_id` stays 0 unless all of them succeed.
  Status Submit(const std::string& printer, const std::string& title, std::string_view document,
                DocumentFormat format, int copies, int* job_id) override {
    *job_id = 0;
    Connection http = Connect();
    if (!http) return Unreachable(printer);
    cups_option_t* options = nullptr;
    // Returns the new option count, which both the job creation and the release of the array need.
    int n = cupsAddOption(CUPS_COPIES, std::to_string(copies).c_str(), 0, &options);
    const int job = cupsCreateJob(http.get(), printer.c_str(), title.c_str(), n, options);
    // Freed before the job number is tested, so the refusal path does not leak the array.
    cupsFreeOptions(n, options);
    if (job == 0) return Refused(printer, "the print job was not accepted");
    const std::string mime(MimeType(format));
    // The final 1 marks this as the job's last document, so the scheduler waits for no more.
    if (cupsStartDocument(http.get(), printer.c_str(), job, title.c_str(), mime.c_str(), 1) != HTTP_STATUS_CONTINUE) {
      return Refused(printer, "the document could not be sent");
    }
    // Sent in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. An empty
    // document skips the loop and is still finished.
    for (std::size_t at = 0; at < document.size();) {
      const std::size_t n_bytes = std::min<std::size_t>(document.size() - at, 65536);
      if (cupsWriteRequestData(http.get(), document.data() + at, n_bytes) != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(http.get(), printer.c_str());
        return Refused(printer, "the document could not be sent");
      }
      at += n_bytes;
    }
    // The scheduler's verdict on the document arrives here, so the job number is handed out only
    // afterwards.
    if (cupsFinishDocument(http.get(), printer.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return Refused(printer, "the document was not accepted");
    }
    *job_id = job;
    return Status::Ok();
  }

  Status Destinations(std::vector<std::string>* names) override {
    // Cleared first, so a failure leaves an empty list instead of an earlier one.
    names->clear();
    Connection http = Connect();
    if (!http) return Unreachable("(any)");
    static const char* const kWanted[] = {"printer-name"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kWanted);
    Message response(cupsDoRequest(http.get(), request, "/"));  // takes the request
    const ipp_status_t status = cupsLastError();
    // A scheduler with no printers answers "not found".
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return Status::Ok();
    if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
      if (!response) return Status::Io(fmt::format("the print spooler ({}) cannot be reached", ServerName()));
      return Status::Io(fmt::format("the print spooler ({}) did not list its printers: {}", ServerName(),
                                    cupsLastErrorString()));
    }
    // One response carries all printers, each with its own printer-name attribute; the search
    // resumes after the previous match until none is left.
    for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); a != nullptr;
         a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
      if (const char* v = ippGetString(a, 0, nullptr); v != nullptr) names->emplace_back(v);
    }
    std::sort(names->begin(), names->end());
    return Status::Ok();
  }

 private:
  // Call it directly after the failed step, because it reads the library's last error. An unknown
  // destination becomes NotFound, so callers can tell a wrong name from a failing spooler.
  static Status Refused(const std::string& printer, const char* what) {
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
      return Status::NotFound(
          fmt::format("printer {}: the print spooler ({}) has no such printer", printer, ServerName()));
    }
    return Status::Io(fmt::format("printer {}: {}: {}", printer, what, cupsLastErrorString()));
  }
};

}  // namespace

std::shared_ptr<PrintSpooler> CupsSpooler() { return std::make_shared<Cups>(); }

}  // namespace qelba::engine
