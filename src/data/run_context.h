// What every routine of a run works on: the calling thread's record buffers
// and database, the process-wide globals, the run's working data and the
// window services it shows things with.
#pragma once

#include <string>

#include "data/working_data.h"
#include "platform/dict/dictionary.h"
#include "platform/window/window.h"

namespace qelba::data {

struct RunContext {
  dict::ThreadSet& thread;
  dict::Globals& globals;
  WorkingData& work;
  window::WindowServices& windows;

  dict::RecordBuffer& msp() { return thread.Buffer(dict::RecordId::kMSP); }
  dict::RecordBuffer& cmp() { return thread.Buffer(dict::RecordId::kCMP); }
  dict::RecordBuffer& emp() { return thread.Buffer(dict::RecordId::kEMP); }
  dict::RecordBuffer& tnm() { return thread.Buffer(dict::RecordId::kTNM); }
  dict::RecordBuffer& fpf() { return thread.Buffer(dict::RecordId::kFPF); }
  dict::RecordBuffer& mam() { return thread.Buffer(dict::RecordId::kMAM); }
  dict::RecordBuffer& lib() { return thread.Buffer(dict::RecordId::kLIB); }
  dict::RecordBuffer& cpr() { return thread.Buffer(dict::RecordId::kCPR); }
  dict::RecordBuffer& pcd() { return thread.Buffer(dict::RecordId::kPCD); }
  dict::RecordBuffer& cpt() { return thread.Buffer(dict::RecordId::kCPT); }

  // The loan as "employee/loan number", for messages.
  std::string LoanName();
  void SetProgressText(int control, const std::string& text) {
    if (work.progress != nullptr) work.progress->SetText(control, text);
  }
  void AdvanceProgress() {
    if (work.progress != nullptr) work.progress->Advance();
  }
};

// Sends `sql` (trailing spaces removed) to an SQL table; when the table
// refuses it, calls the stop facility with the error text, one space and
// the driver's message. Either way the caller goes on fetching.
void SendStatement(RunContext& r, dict::RecordId table, const std::string& sql);

// After the last fetch of a table's rows: when the rows ended in a read
// error rather than at their end, the run stops (RunStop) with a message
// naming the table and the driver's text. A statement from part of the
// rows would be a wrong statement.
void CheckEndOfRows(RunContext& r, dict::RecordId table);

// A keyed read that tells "not there" (false) from a failure of the
// database, which stops the run (RunStop) naming the table and the
// driver's text.
bool ReadRecord(RunContext& r, dict::RecordId id);

}  // namespace qelba::data
