// The print spooler's client library, loaded when a run first prints.
//
// The programs do not link libcups: it brings some thirty shared libraries
// (Kerberos, GnuTLS, D-Bus, ...) that every start would load and relocate,
// also for the statements that never print. The functions the spooler calls
// are defined here under their own names; the first call loads the library
// and each calls its namesake in it. Without the library every call fails
// the way the library fails without a scheduler, and the error text says
// that the library is missing.
#include <cups/cups.h>

#include <cstdarg>
#include <cstdio>

#include "platform/lazy_library.h"

namespace {

template <typename F>
F Find(F like, const char* name) {
  static qelba::LazyLibrary library{"libcups.so.2", "libcups.so"};
  return library.Find(like, name);
}

}  // namespace

// Each: the real function, or `fail` when the library or the name is missing.
#define QELBA_CUPS(ret, name, params, args, fail)   \
  extern "C" ret name params {                      \
    static const auto real = Find(&::name, #name);  \
    if (real == nullptr) return fail;               \
    return real args;                               \
  }

QELBA_CUPS(const char*, cupsServer, (void), (), nullptr)
QELBA_CUPS(int, ippPort, (void), (), IPP_PORT)
QELBA_CUPS(http_encryption_t, cupsEncryption, (void), (), HTTP_ENCRYPTION_IF_REQUESTED)
QELBA_CUPS(const char*, cupsUser, (void), (), "")
QELBA_CUPS(http_t*, httpConnect2,
           (const char* host, int port, http_addrlist_t* addrlist, int family, http_encryption_t encryption,
            int blocking, int msec, int* cancel),
           (host, port, addrlist, family, encryption, blocking, msec, cancel), nullptr)
QELBA_CUPS(ipp_t*, ippNewRequest, (ipp_op_t op), (op), nullptr)
QELBA_CUPS(ipp_attribute_t*, ippAddString,
           (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, const char* language,
            const char* value),
           (ipp, group, value_tag, name, language, value), nullptr)
QELBA_CUPS(ipp_attribute_t*, ippAddStrings,
           (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int num_values,
            const char* language, const char* const* values),
           (ipp, group, value_tag, name, num_values, language, values), nullptr)
QELBA_CUPS(ipp_t*, cupsDoRequest, (http_t * http, ipp_t* request, const char* resource), (http, request, resource),
           nullptr)
QELBA_CUPS(ipp_status_t, cupsLastError, (void), (), IPP_STATUS_ERROR_INTERNAL)
QELBA_CUPS(const char*, cupsLastErrorString, (void), (),
           "the print spooler's client library (libcups.so.2) cannot be loaded")
QELBA_CUPS(ipp_attribute_t*, ippFindAttribute, (ipp_t * ipp, const char* name, ipp_tag_t type), (ipp, name, type),
           nullptr)
QELBA_CUPS(ipp_attribute_t*, ippFindNextAttribute, (ipp_t * ipp, const char* name, ipp_tag_t type),
           (ipp, name, type), nullptr)
QELBA_CUPS(int, ippGetCount, (ipp_attribute_t * attr), (attr), 0)
QELBA_CUPS(int, ippGetInteger, (ipp_attribute_t * attr, int element), (attr, element), 0)
QELBA_CUPS(const char*, ippGetString, (ipp_attribute_t * attr, int element, const char** language),
           (attr, element, language), nullptr)
QELBA_CUPS(const char*, cupsGetDefault2, (http_t * http), (http), nullptr)
QELBA_CUPS(int, cupsAddOption, (const char* name, const char* value, int num_options, cups_option_t** options),
           (name, value, num_options, options), num_options)
QELBA_CUPS(int, cupsCreateJob,
           (http_t * http, const char* name, const char* title, int num_options, cups_option_t* options),
           (http, name, title, num_options, options), 0)
QELBA_CUPS(http_status_t, cupsStartDocument,
           (http_t * http, const char* name, int job_id, const char* docname, const char* format, int last_document),
           (http, name, job_id, docname, format, last_document), HTTP_STATUS_ERROR)
QELBA_CUPS(http_status_t, cupsWriteRequestData, (http_t * http, const char* buffer, size_t length),
           (http, buffer, length), HTTP_STATUS_ERROR)
QELBA_CUPS(ipp_status_t, cupsFinishDocument, (http_t * http, const char* name), (http, name),
           IPP_STATUS_ERROR_INTERNAL)
QELBA_CUPS(http_uri_status_t, httpAssembleURI,
           (http_uri_coding_t encoding, char* uri, int urilen, const char* scheme, const char* username,
            const char* host, int port, const char* resource),
           (encoding, uri, urilen, scheme, username, host, port, resource), HTTP_URI_STATUS_BAD_ARGUMENTS)

#undef QELBA_CUPS

// Makes the client look for its server again (CUPS_SERVER, client.conf).
extern "C" void cupsSetServer(const char* server) {
  static const auto real = Find(&::cupsSetServer, "cupsSetServer");
  if (real != nullptr) real(server);
}

extern "C" void httpClose(http_t* http) {
  static const auto real = Find(&::httpClose, "httpClose");
  if (real != nullptr) real(http);
}

extern "C" void ippDelete(ipp_t* ipp) {
  static const auto real = Find(&::ippDelete, "ippDelete");
  if (real != nullptr) real(ipp);
}

extern "C" void cupsFreeOptions(int num_options, cups_option_t* options) {
  static const auto real = Find(&::cupsFreeOptions, "cupsFreeOptions");
  if (real != nullptr) real(num_options, options);
}

// The formatted form, made here: a variadic call cannot be passed on.
extern "C" http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int urilen, const char* scheme,
                                              const char* username, const char* host, int port,
                                              const char* resourcef, ...) {
  char resource[1024];
  va_list ap;
  va_start(ap, resourcef);
  const int n = std::vsnprintf(resource, sizeof resource, resourcef, ap);
  va_end(ap);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof resource) {
    if (uri != nullptr && urilen > 0) *uri = '\0';
    return HTTP_URI_STATUS_OVERFLOW;
  }
  return httpAssembleURI(encoding, uri, urilen, scheme, username, host, port, resource);
}
