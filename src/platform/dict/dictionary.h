// The dictionary library: record buffers, the database connection and the
// request and response codes of each thread, and the process-wide globals.
//
// Each thread that touches the dictionary gets its own set of buffers; a
// thread's set lives until the thread ends. The globals (GLO:, SYF:) are one
// set for the whole process and are not locked.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/calendar.h"
#include "platform/dict/database.h"
#include "platform/dict/record_buffer.h"
#include "platform/fields.h"

namespace qelba::dict {

// How a text global keeps its value: text(N) always N characters, cut or
// padded with spaces; ztext(N) at most N-1 characters.
enum class TextForm { kPadded, kZeroEnded };

// A text global. The globals are shared by every thread of the process; a
// lock keeps a run on one thread from reading a text while another replaces
// it (the value one run reads may still be another's, as the host has it).
template <std::size_t N, TextForm Form>
class SharedText {
 public:
  SharedText() : v_(Form == TextForm::kPadded ? N : 0, ' ') {}
  void Set(std::string_view s) {
    std::string v = Form == TextForm::kPadded ? FitText(s, N) : FitZText(s, N);
    std::lock_guard lock(m_);
    v_.swap(v);
  }
  std::string Get() const {
    std::lock_guard lock(m_);
    return v_;
  }
  static constexpr std::size_t capacity() { return N; }

 private:
  mutable std::mutex m_;
  std::string v_;
};

template <std::size_t N>
using TextGlobal = SharedText<N, TextForm::kPadded>;
template <std::size_t N>
using ZTextGlobal = SharedText<N, TextForm::kZeroEnded>;

// Process-wide globals. Texts are in the host's code page (1252).
struct Globals {
  // GLO:
  ZTextGlobal<101> empresa;   // GLO:EMPRESA
  ZTextGlobal<31> usuario;    // GLO:USUARIO
  std::atomic<std::int32_t> fecha{0};  // GLO:FECHA, a DayNumber
  std::atomic<std::int32_t> hora{0};   // GLO:HORA, a ClockTime
  // SYF: output settings
  TextGlobal<25> proceso;     // SYF:PROCESO, blank: no output chosen
  TextGlobal<9> destino;      // SYF:DESTINO
  ZTextGlobal<31> genprint;   // SYF:GENPRINT
  TextGlobal<30> savprinter;  // SYF:SAVPRINTER
  TextGlobal<60> tmpfile;     // SYF:TMPFILE
  std::atomic<std::int16_t> ncopias{1}; // SYF:NCOPIAS
  std::atomic<std::uint8_t> slcfont{0}; // SYF:SLCFONT
  TextGlobal<20> typeface;    // SYF:TYPEFACE
  std::atomic<std::int32_t> fontsize{0}; // SYF:FONTSIZE
  std::atomic<std::int32_t> fontcolor{0}; // SYF:FONTCOLOR
  std::atomic<std::int32_t> fontstyle{0}; // SYF:FONTSTYLE
  std::atomic<std::uint8_t> landscape{0}; // SYF:LANDSCAPE
};

Globals& SharedGlobals();

// The calling thread's set.
class ThreadSet {
 public:
  ThreadSet();
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  RecordBuffer& Buffer(RecordId id) { return *buffers_[static_cast<std::size_t>(id)]; }

  // The thread's database; nullptr until one is attached.
  Database* database() { return db_.get(); }
  // Replaces the thread's database (nullptr detaches it).
  void AttachDatabase(std::unique_ptr<Database> db);

  // Clear a record buffer (numbers and dates 0, ztexts empty, texts spaces).
  void Clear(RecordId id) { Buffer(id).Clear(); }

  // Keyed read through the record's key. Any failure (no database, no
  // record, a database error) is returned; the buffer is then unchanged.
  Status Read(RecordId id);

  // Number of records of a record's file; 0 when unknown.
  std::int64_t Records(RecordId id);

  // SQL tables: send a statement, then fetch its rows into the buffer.
  // A refused statement leaves an error text and driver message, and its
  // fetches yield no rows.
  Status Send(RecordId table, std::string_view sql);
  bool Next(RecordId table);   // true when a row was loaded
  // The same, with the row's texts kept aside until LoadKeptTexts (see
  // SqlCursor::FetchKeepingTexts): for a scan that looks at most rows'
  // other fields only.
  bool NextKeepingTexts(RecordId table);
  void LoadKeptTexts(RecordId table);
  // Drops the rows of the statement sent to `table` that were not fetched:
  // a statement still open keeps its read of the database going.
  void EndQuery(RecordId table) { SqlOf(table).cursor.reset(); }
  // True when the last Next of `table` ended in an error rather than at
  // the end of the rows (ErrorText and DriverMessage then tell it).
  bool FetchFailed(RecordId table) const { return sql_[static_cast<std::size_t>(table)].fetch_failed; }
  // Ends the thread's read of the database: the rows of statements still
  // open are dropped with it, so that no lock of the read stays behind.
  void EndRead();
  const std::string& ErrorText(RecordId table) const;
  const std::string& DriverMessage(RecordId table) const;

  std::uint8_t global_request = 0;   // GLOBALREQUEST
  std::uint8_t global_response = 0;  // GLOBALRESPONSE

 private:
  struct Sql {
    std::unique_ptr<SqlCursor> cursor;
    std::string error_text;
    std::string driver_message;
    bool fetch_failed = false;
  };
  Sql& SqlOf(RecordId id) { return sql_[static_cast<std::size_t>(id)]; }
  bool Fetch(RecordId table, bool keeping_texts);

  std::array<std::unique_ptr<RecordBuffer>, kRecordCount> buffers_;
  std::array<Sql, kRecordCount> sql_;
  std::unique_ptr<Database> db_;  // the destructor ends the cursors first
};

ThreadSet& CurrentThread();

}  // namespace qelba::dict
