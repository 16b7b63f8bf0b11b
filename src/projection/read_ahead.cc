/*
 * Tells the database which reads the run is about to make, so that their answers can be on the way
 * when it asks. The calls build on each other: SendLoanReads works from the loan's record,
 * SendPassReads keeps the plan and sends its first chunk, and BeforeLookup then follows the real
 * passes through that plan. At the first look-up of a chunk, it sends the chunk's postings
 * together with the reads of the next one. Without a prefetching database db_ stays null and the
 * three calls return at once.
 */
#include "projection/read_ahead.h"

#include <algorithm>

#include "data/ledger_load.h"
#include "platform/dict/record_buffer.h"
#include "platform/host/utility.h"

namespace qelba::projection {

using dict::PlannedRead;
using dict::RecordBuffer;
using dict::RecordId;

namespace {

// A record buffer of `id` holding only its key, set from `value`, as the
// run sets it before a keyed read.
RecordBuffer KeyOnly(RecordId id, const dict::Field& key, std::string_view value) {
  RecordBuffer b(dict::Definition(id));
  b.Clear();
  b.SetText(key, value);
  return b;
}

}  // namespace

ReadAhead::ReadAhead(data::RunContext& run) : r_(run) {
  dict::Database* db = run.thread.database();
  if (db != nullptr && db->Prefetches()) db_ = db;
}

void ReadAhead::SendLoanReads(std::string_view note_key) {
  if (!active()) return;
  const RecordBuffer& msp = r_.msp();
  // The keys come from the loan's record, which must be loaded by now.
  db_->Prefetch({
      host::LeervsvRead(note_key),
      PlannedRead::Keyed(KeyOnly(RecordId::kCMP, dict::cmp::CLASE, msp.Text(dict::msp::CLASE_PRE))),
      PlannedRead::Keyed(KeyOnly(RecordId::kEMP, dict::emp::CODIGO, msp.Text(dict::msp::EMPLEADO))),
      PlannedRead::Keyed(KeyOnly(RecordId::kFPF, dict::fpf::CODIGO, msp.Text(dict::msp::FORMAPAGO))),
      PlannedRead::Sent("LIB", TrimRight(data::LedgerStatement(msp))),
  });
}

void ReadAhead::SendPassReads(PassPlan plan) {
  if (!active()) return;
  plan_ = std::move(plan);
  // The statement prints the ledger's rows in order and reads the concept
  // of each that names one; the projected rows name none.
  concepts_.clear();
  for (const data::QliEntry& row : r_.work.qli.entries()) {
    if (!IsBlank(row.concepto)) concepts_.push_back(PlannedRead::Keyed(KeyOnly(RecordId::kCPT, dict::cpt::CODIGO, row.concepto)));
  }
  const std::size_t lookups = plan_.lookup_at.size();
  // Rounds up: 130 look-ups make (130 + 63) / 64 = 3 chunks. A plan without look-ups still gets
  // one, which carries the other reads and the concepts.
  chunks_ = std::max<std::size_t>(1, (lookups + kChunk - 1) / kChunk);
  db_->Prefetch(Chunk(0));
}

std::vector<PlannedRead> ReadAhead::Chunk(std::size_t c) const {
  const std::size_t lookups = plan_.lookup_at.size();
  // A chunk ends with its last calendar statement. Of 130 look-ups, chunk 1 starts behind the
  // statement of look-up 63 and ends with that of look-up 127; the last chunk runs to the end of
  // the reads.
  const std::size_t from = c == 0 ? 0 : plan_.lookup_at[c * kChunk - 1] + 1;
  const std::size_t to = (c + 1) * kChunk < lookups ? plan_.lookup_at[(c + 1) * kChunk - 1] + 1 : plan_.reads.size();
  std::vector<PlannedRead> reads(plan_.reads.begin() + static_cast<std::ptrdiff_t>(from),
                                 plan_.reads.begin() + static_cast<std::ptrdiff_t>(to));
  if (c + 1 == chunks_) reads.insert(reads.end(), concepts_.begin(), concepts_.end());
  return reads;
}

void ReadAhead::BeforeLookup(std::size_t n, double date) {
  if (!active() || stopped_) return;
  const std::size_t lookups = plan_.lookup_dates.size();
  // Passes that went otherwise than planned get nothing more ahead.
  if (n >= lookups || plan_.lookup_dates[n] != date) {
    // Stays set, so later look-ups return before comparing anything.
    stopped_ = true;
    return;
  }
  if (n % kChunk != 0) return;
  std::vector<PlannedRead> reads;
  for (std::size_t j = n; j < std::min(n + kChunk, lookups); ++j) {
    // The place is counted from look-up n, whose own rows are still unasked: at n = 64, look-up 66
    // is peeked at place 2.
    const std::unique_ptr<dict::SqlCursor> rows = db_->PeekAhead("CPR", j - n);
    if (!rows || !PlanPosting(j, *rows, &reads)) break;
  }
  // Chunk 0 went out with the plan, so look-up 0 sends chunk 1 and look-up 64 chunk 2.
  const std::size_t next = n / kChunk + 1;
  if (next < chunks_) {
    std::vector<PlannedRead> more = Chunk(next);
    reads.insert(reads.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  db_->Prefetch(std::move(reads));
}

// As the run finds the period (data/payroll_period.cc): the first row whose
// dates hold the look-up's date; its posting is read when its year is not
// blank.
bool ReadAhead::PlanPosting(std::size_t n, dict::SqlCursor& rows, std::vector<PlannedRead>* reads) const {
  const double date = plan_.lookup_dates[n];
  RecordBuffer cpr(dict::Definition(RecordId::kCPR));
  cpr.Clear();
  while (rows.Fetch(cpr)) {
    if (cpr.Date(dict::cpr::F_INICIAL) > date) continue;
    if (cpr.Date(dict::cpr::F_FINAL) < date) continue;
    const std::string ano = FitText(cpr.Text(dict::cpr::ANO), 4);
    // No posting to read, but the look-up is settled: true lets the caller go on to the next.
    if (IsBlank(ano)) return true;
    const dict::RecordBuffer& emp = r_.emp();
    RecordBuffer pcd(dict::Definition(RecordId::kPCD));
    pcd.Clear();
    pcd.SetText(dict::pcd::TIPO_NOM, emp.Text(dict::emp::TIPO_NOM));
    pcd.SetText(dict::pcd::CLASE_NOM, emp.Text(dict::emp::CLASE_NOM));
    pcd.SetText(dict::pcd::EMPLEADO, emp.Text(dict::emp::CODIGO));
    pcd.SetText(dict::pcd::N_PRESTAMO, r_.msp().Text(dict::msp::N_PRESTAMO));
    pcd.SetText(dict::pcd::ANO, ano);
    pcd.SetText(dict::pcd::MES, FitText(cpr.Text(dict::cpr::MES), 2));
    pcd.SetText(dict::pcd::PERIODO, FitText(cpr.Text(dict::cpr::PERIODO), 2));
    reads->push_back(PlannedRead::Keyed(pcd));
    return true;
  }
  // Rows that ended without an error just hold no period for the date, which is no reason to stop.
  return rows.error().ok();
}

}  // namespace qelba::projection
