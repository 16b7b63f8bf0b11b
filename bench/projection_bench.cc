// The projection of one loan on SQLite: ledger load, one period look-up per
// instalment, the rules of every instalment and the rows added. Its time
// should grow in a straight line with the number of instalments.
//
//   projection_bench [--benchmark_filter=...]
//
// Arguments of each case: instalments, ledger rows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "data/run_context.h"
#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "platform/window/window.h"
#include "projection/projection.h"

namespace qelba {
namespace {

using dict::RecordId;

// A fund with one loan of `instalments` instalments of 100, fortnightly on
// the commercial calendar, with interest in arrears (a rate so small that it
// rounds to 0, so the loan lasts exactly `instalments` passes while every
// pass still works it out) and insurance on the balance; `ledger` ledger
// rows spread over its first years; a payroll calendar of five years for
// three payroll types (the loan's own has 120 periods) with postings.
std::string FundSql(int instalments, int ledger) {
  std::string sql = R"SQL(
    BEGIN;
    INSERT INTO CMP VALUES ('K1', 'Clase', 'INT', 'SEG', 0);
    INSERT INTO EMP VALUES ('1001', 'Perez', 'Ana', 'QUI', 'ADM');
    INSERT INTO TNM VALUES ('QUI', 1, 1, 1);
    INSERT INTO VCG VALUES ('SEG', 'Seguro', 'S');
  )SQL";
  sql += fmt::format(
      "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I, "
      "DIAS_INT, VLR_CUOTA, FACTOR, BASE_ANO) VALUES ('1001', 'L1', 'K1', '2026-01-15', {}, {}, 15, 'V', 0.0001, 15, "
      "100, 0.1, 'C');\n",
      instalments * 100, instalments * 15);
  for (int i = 0; i < ledger; ++i) {
    const int day = 1 + (i * 7) % 28, month = 1 + (i / 4) % 12, year = 2026 + i / 48;
    sql += fmt::format(
        "INSERT INTO LIB VALUES ('1001', 'L1', '{:04}-{:02}-{:02}', 'ABON', 10, {}, '', 'X', '{}', 0);\n", year,
        month, day, i % 3 == 0 ? 10 : 0, "CIS"[i % 3]);
  }
  for (const char* type : {"QUI", "MEN", "SEM"}) {
    for (int year = 2026; year <= 2030; ++year) {
      for (int month = 1; month <= 12; ++month) {
        for (int half = 0; half < 2; ++half) {
          const int first = half == 0 ? 1 : 16;
          const int last = half == 0 ? 15 : 28;
          sql += fmt::format(
              "INSERT INTO CPR VALUES ('{}', 'ADM', '{}', '{:02}', '{}', '{:04}-{:02}-{:02}', "
              "'{:04}-{:02}-{:02}');\n",
              type, year, month, half + 1, year, month, first, year, month, last);
          if (std::string(type) == "QUI" && (month % 2) == 0) {
            sql += fmt::format("INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '{}', '{:02}', '{}', 0, 5, 1);\n",
                               year, month, half + 1);
          }
        }
      }
    }
  }
  return sql + "COMMIT;";
}

class Fund {
 public:
  Fund(int instalments, int ledger) {
    path_ = (std::filesystem::temp_directory_path() / fmt::format("qelba-bench-{}-{}-{}.db", getpid(), instalments,
                                                                   ledger))
                .string();
    std::remove(path_.c_str());
    std::unique_ptr<dict::Database> db;
    ok_ = dict::OpenSqlite(path_, dict::OpenMode::kCreate, &db).ok() && db->Execute(dict::ReferenceSchema()).ok() &&
          db->Execute(FundSql(instalments, ledger)).ok();
    db.reset();
    ok_ = ok_ && dict::OpenSqlite(path_, dict::OpenMode::kReadOnly, &db).ok();
    if (!ok_) return;
    dict::ThreadSet& t = dict::CurrentThread();
    t.AttachDatabase(std::move(db));
    t.Clear(RecordId::kMSP);
    t.Buffer(RecordId::kMSP).SetText(dict::msp::EMPLEADO, "1001");
    t.Buffer(RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, "L1");
    t.Clear(RecordId::kCMP);
    t.Buffer(RecordId::kCMP).SetText(dict::cmp::CLASE, "K1");
    t.Clear(RecordId::kEMP);
    t.Buffer(RecordId::kEMP).SetText(dict::emp::CODIGO, "1001");
    t.Clear(RecordId::kTNM);
    t.Buffer(RecordId::kTNM).SetText(dict::tnm::TIPO, "QUI");
    ok_ = t.Read(RecordId::kMSP).ok() && t.Read(RecordId::kCMP).ok() && t.Read(RecordId::kEMP).ok() &&
          t.Read(RecordId::kTNM).ok();
    t.database()->BeginRead();  // as a run does
  }
  ~Fund() {
    dict::CurrentThread().AttachDatabase(nullptr);
    std::remove(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The progress display of a run, without a window.
class NoProgress final : public data::ProgressSink {
 public:
  void SetText(int, const std::string&) override {}
  void Advance() override {}
};

void BM_ProjectCommitments(benchmark::State& state) {
  const int instalments = static_cast<int>(state.range(0));
  const int ledger = static_cast<int>(state.range(1));
  Fund fund(instalments, ledger);
  if (!fund.ok()) {
    state.SkipWithError("the fund could not be made");
    return;
  }
  window::RecordingServices windows;
  NoProgress progress;
  std::size_t rows = 0;
  for (auto _ : state) {
    data::WorkingData work;
    work.progress = &progress;
    data::RunContext ctx{dict::CurrentThread(), dict::SharedGlobals(), work, windows};
    try {
      projection::Projection(ctx).ProjectCommitments();
    } catch (const RunStop& e) {
      state.SkipWithError(e.what());
      break;
    }
    rows = work.qli.Count();
    benchmark::DoNotOptimize(rows);
  }
  if (!windows.Stops().empty()) state.SkipWithError(windows.Stops()[0].c_str());
  if (rows < static_cast<std::size_t>(instalments)) state.SkipWithError("the loan ended early");
  state.SetComplexityN(instalments);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["per_instalment_us"] = benchmark::Counter(
      static_cast<double>(instalments) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_ProjectCommitments)
    ->ArgsProduct({{100, 1000, 10000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ProjectCommitments)
    ->ArgsProduct({{100, 1000, 10000}, {200}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace qelba

BENCHMARK_MAIN();
