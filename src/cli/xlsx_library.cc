// The spreadsheet writer's library, loaded when a run first exports a
// spreadsheet.
//
// The command does not link libxlsxwriter: it brings its zip and crypto
// libraries along, which every start would load and relocate, also for the
// statements that never write a spreadsheet. The functions the export calls
// are defined here under their own names; the first call loads the library
// and each calls its namesake in it. Without the library the workbook cannot
// be started and the export says so.
#include <xlsxwriter.h>

#include "platform/lazy_library.h"

namespace {

template <typename F>
F Find(F like, const char* name) {
  static qelba::LazyLibrary library{"libxlsxwriter.so.4", "libxlsxwriter.so"};
  return library.Find(like, name);
}

}  // namespace

// Each: the real function, or `fail` when the library or the name is missing.
#define QELBA_XLSX(ret, name, params, args, fail)  \
  extern "C" ret name params {                     \
    static const auto real = Find(&::name, #name); \
    if (real == nullptr) return fail;              \
    return real args;                              \
  }
#define QELBA_XLSX_VOID(name, params, args)        \
  extern "C" void name params {                    \
    static const auto real = Find(&::name, #name); \
    if (real != nullptr) real args;                \
  }

QELBA_XLSX(lxw_workbook*, workbook_new_opt, (const char* filename, lxw_workbook_options* options),
           (filename, options), nullptr)
QELBA_XLSX(lxw_worksheet*, workbook_add_worksheet, (lxw_workbook * workbook, const char* sheetname),
           (workbook, sheetname), nullptr)
QELBA_XLSX(lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook), nullptr)
QELBA_XLSX(lxw_error, workbook_close, (lxw_workbook * workbook), (workbook), LXW_ERROR_CREATING_XLSX_FILE)
QELBA_XLSX(char*, lxw_strerror, (lxw_error error_num), (error_num),
           const_cast<char*>("the spreadsheet library (libxlsxwriter.so.4) cannot be loaded"))
QELBA_XLSX_VOID(format_set_bold, (lxw_format * format), (format))
QELBA_XLSX_VOID(format_set_bottom, (lxw_format * format, uint8_t style), (format, style))
QELBA_XLSX_VOID(format_set_top, (lxw_format * format, uint8_t style), (format, style))
QELBA_XLSX_VOID(format_set_num_format, (lxw_format * format, const char* num_format), (format, num_format))
QELBA_XLSX_VOID(worksheet_freeze_panes, (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col),
                (worksheet, row, col))
QELBA_XLSX(lxw_error, worksheet_set_column,
           (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, double width, lxw_format* format),
           (worksheet, first_col, last_col, width, format), LXW_ERROR_NULL_PARAMETER_IGNORED)
QELBA_XLSX(lxw_error, worksheet_write_datetime,
           (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, lxw_datetime* datetime, lxw_format* format),
           (worksheet, row, col, datetime, format), LXW_ERROR_NULL_PARAMETER_IGNORED)
QELBA_XLSX(lxw_error, worksheet_write_number,
           (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
           (worksheet, row, col, number, format), LXW_ERROR_NULL_PARAMETER_IGNORED)
QELBA_XLSX(lxw_error, worksheet_write_string,
           (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const char* string, lxw_format* format),
           (worksheet, row, col, string, format), LXW_ERROR_NULL_PARAMETER_IGNORED)

#undef QELBA_XLSX
#undef QELBA_XLSX_VOID
