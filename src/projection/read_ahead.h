// A run's reads announced to a server ahead of the run asking for them, in
// the stages in which each becomes known (dict::Database::Prefetch):
//   1. what the loan alone names: its note, class, employee, payment form
//      and ledger;
//   2. once the ledger is loaded: each pass's insurance variable and
//      calendar statement, from the passes projected dry first (their dates
//      and number come from the loan, its class and its ledger, never from
//      what those reads answer), and the concepts of the ledger's rows;
//   3. at the first calendar look-up: the postings of the periods that the
//      calendar rows, come back by then, name.
// A long loan's passes go in chunks, each chunk's postings with the next
// chunk's stage 2. The run asks for every read as before; a backend that
// sends nothing ahead (SQLite) makes all of this a no-op, and the dry
// projection is not made.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "data/run_context.h"
#include "platform/dict/database.h"

namespace qelba::projection {

// What the passes of a projection made dry ask of the database, in order.
struct PassPlan {
  std::vector<dict::PlannedRead> reads;  // insurance variables and calendar statements
  std::vector<std::size_t> lookup_at;    // each calendar statement's place in `reads`
  std::vector<double> lookup_dates;      // and the date it looks up
};

class ReadAhead {
 public:
  explicit ReadAhead(data::RunContext& run);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether the run's database sends reads ahead.
  bool active() const { return db_ != nullptr; }

  // Stage 1; `note_key` is the key of the note the run reads first.
  void SendLoanReads(std::string_view note_key);
  // Stage 2, with the ledger loaded into the run's statement rows.
  void SendPassReads(PassPlan plan);
  // Before the real passes' look-up `n` of the period of `date`.
  void BeforeLookup(std::size_t n, double date);

  // Calendar look-ups per chunk.
  static constexpr std::size_t kChunk = 64;

 private:
  std::vector<dict::PlannedRead> Chunk(std::size_t c) const;
  // The posting read of look-up `n`, whose calendar rows are `rows`; false
  // when the rows could not be read (the run stops there).
  bool PlanPosting(std::size_t n, dict::SqlCursor& rows, std::vector<dict::PlannedRead>* reads) const;

  data::RunContext& r_;
  dict::Database* db_ = nullptr;
  PassPlan plan_;
  std::vector<dict::PlannedRead> concepts_;
  std::size_t chunks_ = 0;
  bool stopped_ = false;
};

}  // namespace qelba::projection
