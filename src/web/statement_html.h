// The parts of a statement page, each markup made from one finished run
// with every value escaped.
#pragma once

#include <string>

#include "web/loan_address.h"
#include "web/statement_runs.h"

namespace qelba::web {

// A row's number as `qelba explain` counts them: 000 for the opening line,
// then 001, 002... for the statement's rows.
std::string RowNumber(std::size_t row);

std::string LoanSection(const FinishedRun& run);    // section#loan
std::string TotalsSection(const FinishedRun& run);  // section#totals
std::string RowsTable(const FinishedRun& run, const LoanAddress& at);  // table#rows
// ul#files: the files a batch writes for the loan, in its folder.
std::string FilesSection(const FinishedRun& run);
// The download links and the PDF's fingerprint.
std::string DownloadsSection(const FinishedRun& run, const LoanAddress& at);
// #pages with one img.page per page, and the navigation and zoom buttons.
std::string PagesViewer(const FinishedRun& run, const LoanAddress& at);

}  // namespace qelba::web
