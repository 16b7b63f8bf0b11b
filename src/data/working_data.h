// The working data of one statement run: the statement rows QLI, the ledger
// values by date QCP, the working group LOC, the working fields, the report
// work fields RPT and the projection state PRY. Created at the run's entry
// and released at its exit; nothing of it outlives the run.
//
// Texts are in the host's code page, like the record buffers they come from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/trace.h"
#include "platform/calendar.h"
#include "platform/fields.h"
#include "platform/status.h"
#include "platform/whole_money.h"

namespace qelba::data {

// Digits of the whole-unit fields.
inline constexpr int kRowDigits = 11;
inline constexpr int kWorkDigits = 15;

// A real stored into a whole-unit field: rounded to whole units, halves away
// from zero. A real that is not finite or does not fit raises RunStop
// naming the field.
WholeMoney StoreMoney(double value, int digits, std::string_view field);
// The same for a field that nothing prints, adds up or decides on (the
// period posting's LOC:PAGINT and LOC:PAGCAP): it never stops the run. A
// value that is not finite stores 0; one that does not fit stores the
// largest value of its sign that does.
WholeMoney StoreMoneyUnread(double value, int digits);

struct QliEntry {
  std::string fecha = std::string(8, ' ');     // QLI:FECHA, date text, the key
  std::string concepto = std::string(4, ' ');  // QLI:CONCEPTO
  WholeMoney v_k, v_i, v_s, v_m;               // QLI:V_K, V_I, V_S, V_M
  double v_kc = 0;                             // QLI:V_KC
  double saldo = 0;                            // QLI:SALDO
  char val_por = ' ';                          // QLI:VAL_POR
  char pagado = ' ';                           // QLI:PAGADO
};

// An in-memory list kept in ascending text order of its entries' `fecha`,
// with one entry buffer: the operations the run uses on QLI and QCP. Keys
// need not be unique; a new entry goes after every entry with an equal key.
template <class Entry>
class KeyedList {
 public:
  Entry buffer;

  void ClearBuffer() { buffer = Entry(); }
  // The buffer as a new entry at its key's place.
  void Add() {
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), buffer, KeyLess);
    current_ = static_cast<std::size_t>(at - entries_.begin());
    entries_.insert(at, buffer);
    ++version_;
  }
  // The first entry with the buffer's key, loaded into the buffer.
  bool Find() {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), buffer, KeyLess);
    if (at == entries_.end() || at->fecha != buffer.fecha) return false;
    current_ = static_cast<std::size_t>(at - entries_.begin());
    buffer = *at;
    return true;
  }
  // The entry found, added or loaded last, replaced by the buffer.
  bool Rewrite() {
    if (current_ >= entries_.size()) return false;
    entries_[current_] = buffer;
    ++version_;
    return true;
  }
  // The entry at `position` (1 is the first) into the buffer.
  bool Get(std::size_t position) {
    if (position < 1 || position > entries_.size()) return false;
    current_ = position - 1;
    buffer = entries_[current_];
    return true;
  }
  std::size_t Count() const { return entries_.size(); }
  void Free() {
    entries_.clear();
    entries_.shrink_to_fit();
    current_ = kNone;
    ++version_;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 protected:
  static bool KeyLess(const Entry& a, const Entry& b) { return a.fecha < b.fecha; }
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<Entry> entries_;
  std::size_t current_ = kNone;
  std::uint64_t version_ = 0;  // counts changes made through the list
};

// QLI: the statement rows.
using QliList = KeyedList<QliEntry>;

struct QcpEntry {
  std::string fecha = std::string(8, ' ');  // QCP:FECHA, date text, the key
  WholeMoney vlrfut;                        // QCP:VLRFUT
};

// QCP: one entry per date.
class QcpList : public KeyedList<QcpEntry> {
 public:
  // Adds up the values of every entry whose date text, read as a number, is
  // on or before `day`, and sets each of them to 0: the same as walking all
  // entries in key order, but each entry is looked at once over a whole
  // projection, however many instalments ask.
  double TakeDue(double day);

 private:
  // Entry positions in ascending order of their day number, and how many of
  // them have been taken in; made again after any change through the list.
  std::vector<std::size_t> by_day_;
  std::vector<double> day_of_;
  std::size_t taken_ = 0;
  std::uint64_t indexed_version_ = ~std::uint64_t{0};
};

// The working group LOC.
struct LocGroup {
  std::uint8_t diaprd = 0;                  // LOC:DIAPRD
  std::uint8_t conpag = 0;                  // LOC:CONPAG
  WholeMoney pagint;                        // LOC:PAGINT (15 digits)
  WholeMoney pagcap;                        // LOC:PAGCAP (15 digits)
  std::string anopag = std::string(4, ' ');  // LOC:ANOPAG
  std::string mespag = std::string(2, ' ');  // LOC:MESPAG
  std::string prdpag = std::string(2, ' ');  // LOC:PRDPAG
};

// The projection state PRY.
struct Pry {
  double ncuotas = 0, nrocuota = 0, saldoref = 0, capacum = 0, fecha = 0, saldo = 0, interes = 0,
         capital = 0, seguro = 0, fechaant = 0;
  std::int32_t diasextra = 0, mes = 0, dia = 0, diafin = 0;
  double ultdia = 0, ano = 0, vencido = 0;
  std::int32_t idxqcp = 0;
  double dias = 0, base = 0, tasa = 0;
  std::int32_t idxqli = 0;
};

// A report work field: a text that holds a number written in its picture.
// Reading reads the number back with that picture (blank reads as 0);
// writing writes the number in the picture, so it is rounded to the
// picture's decimals. The text keeps every character the picture writes:
// a number wider than the field is held in full rather than cut into a
// different number.
class PicturedField {
 public:
  PicturedField(std::string_view name, std::string_view picture, std::size_t width);

  double Read() const;
  // Raises RunStop when `value` is not finite.
  void Write(double value);
  void Blank() { text_ = std::string(width_, ' '); }

  const std::string& text() const { return text_; }
  const std::string& picture() const { return picture_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string picture_;
  std::size_t width_;
  std::string text_;
};

struct RptFields {
  PicturedField vlr_exc{"RPT:VLR_EXC", "n9", 9};
  PicturedField valor{"RPT:VALOR", "n11", 11};
  PicturedField v_kt{"RPT:V_KT", "n12b", 12};
  PicturedField v_it{"RPT:V_IT", "n11b", 11};
  PicturedField v_st{"RPT:V_ST", "n11b", 11};
  PicturedField v_mt{"RPT:V_MT", "n11b", 11};
  PicturedField v_kc{"RPT:V_KC", "n11b", 11};
  PicturedField vtotal{"RPT:VTOTAL", "n13b", 13};
  PicturedField cuota{"RPT:CUOTA", "n12b", 12};
  std::int32_t cperiodo = 0;  // RPT:CPERIODO
};

// What the phases tell the progress display.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Control 0 is the title, 2 and 3 the two texts.
  virtual void SetText(int control, const std::string& text) = 0;
  virtual void Advance() = 0;  // one unit of work done
};

// Capacities of the working texts (ztext(N): at most N-1 characters).
inline constexpr std::size_t kSqlCapacity = 10040;
inline constexpr std::size_t kNotaCapacity = 16;
inline constexpr std::size_t kApellNombCapacity = 51;
inline constexpr std::size_t kDescripcionCapacity = 31;


struct WorkingData {
  QliList qli;
  QcpList qcp;
  LocGroup loc;
  double loc_saldo = 0;          // LOC:SALDO
  char loc_seguro = ' ';         // LOC:SEGURO
  std::string loc_sql;           // LOC:SQL, ztext(10040)
  Pry pry;
  std::string loc_nota;          // LOC:NOTA, ztext(16)
  std::string loc_apellnomb;     // LOC:APELLNOMB, ztext(51)
  std::string loc_descripcion;   // LOC:DESCRIPCION, ztext(31)
  RptFields rpt;

  ProgressSink* progress = nullptr;  // the run's progress display; not owned
  RunTrace* trace = nullptr;         // who wants the reasons behind the numbers; not owned

  WorkingData() { loc_sql.reserve(kSqlCapacity); }
};

}  // namespace qelba::data
