// The fingerprint a statement's PDF carries: SHA-256 on each way this
// machine has (valgrind hides the SHA instructions, so instruction counts
// taken under it show the portable code), and the whole fingerprint of a
// typical and a long statement (its JSON text and all its digests).
//
//   fingerprint_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "cli/fingerprint.h"
#include "platform/sha256.h"

namespace qelba {
namespace {

void BM_Sha256(benchmark::State& state, sha256_internal::Compress compress) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Sha256 s(compress);
    s.Update(bytes);
    benchmark::DoNotOptimize(s.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

report::StatementRecord Statement(int rows) {
  report::StatementRecord s;
  s.apellnomb = "Pérez Gómez, Ana María";
  s.nota = "FONDO DE LOS EMPLEADOS UNIDOS";
  s.fpf_descripcion = "Quincenal";
  report::RowRecord opening;
  opening.periodo = "000";
  opening.saldo = 1234567.0;
  opening.saldo_text = "1.234.567";
  s.opening = opening;
  for (int i = 1; i <= rows; ++i) {
    report::RowRecord r;
    r.day_number = 82000 + 15 * i;
    r.date = fmt::format("{:02d}.{:02d}.2026", 1 + i % 28, 1 + i % 12);
    r.periodo = fmt::format("{:03d}", i);
    r.concepto = "K01";
    r.v_k = 51440 + i;
    r.v_i = 1850 - i % 100;
    r.v_s = 120;
    r.v_kc = 0.5 * i;
    r.cuota = 53410.0;
    r.saldo = 1234567.0 - 51440.0 * i;
    r.val_por = "V";
    r.pagado = i % 3 == 0 ? "!" : "";
    r.descripcion = "Abono a capital";
    r.v_k_text = fmt::format("{}", r.v_k);
    r.v_i_text = fmt::format("{}", r.v_i);
    r.cuota_text = "53.410";
    r.saldo_text = fmt::format("{}", r.saldo);
    r.v_s_text = "120";
    r.descripcion_text = r.descripcion;
    s.rows.push_back(r);
  }
  return s;
}

void BM_Fingerprint(benchmark::State& state) {
  const report::StatementRecord s = Statement(static_cast<int>(state.range(0)));
  cli::AsOf at{};
  for (auto _ : state) benchmark::DoNotOptimize(cli::MakeFingerprint(s, "01", "1001", "L1", at));
}

const bool registered = [] {
  for (const auto& way : sha256_internal::Implementations()) {
    benchmark::RegisterBenchmark(fmt::format("BM_Sha256/{}", way.name).c_str(), BM_Sha256, way.compress)
        ->Arg(64)
        ->Arg(38016);
  }
  benchmark::RegisterBenchmark("BM_Fingerprint", BM_Fingerprint)->Arg(24)->Arg(10001)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
}  // namespace qelba

BENCHMARK_MAIN();
