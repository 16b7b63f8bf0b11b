// A batch worker: the worker of `qelba batch` printing the same typical loan
// again and again into new folders (page files with their index, PDF with
// fingerprint, JSON export, the files' hashes for the manifest), each
// statement timed against the warm SQL floor (the statements one warm
// statement of the worker sends, replayed in a bare loop, prepared once per
// text in one read transaction), the two in turns. Goal: at most 1.4 times
// the floor.
//
//   batch_worker [--runs N] [--dir DIR]
//     DIR: where the fund and the loan folders go (default under TMPDIR or
//     /tmp, a disk as a batch's output folder is)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fund.h"
#include "cli/batch.h"
#include "sql_floor.h"

namespace {

namespace batch = qelba::cli::batch;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The loan into a folder of its own, as a batch gives every loan one.
batch::Loan LoanInto(int n) { return {"1001", "L1", fmt::format("1001__L1-{}", n)}; }

bool Printed(batch::Worker& w, int n, double* seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  const batch::Outcome o = w.Print(LoanInto(n));
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (o.state != batch::State::kOk) {
    std::cerr << "batch_worker: the loan was not printed: " << o.message << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qelba::bench;
  namespace fs = std::filesystem;
  int runs = 200;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::cerr << "usage: batch_worker [--runs N] [--dir DIR]\n";
      return 2;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) dir = (fs::temp_directory_path() / fmt::format("qelba-worker-{}", getpid())).string();
  fs::create_directories(dir + "/out");
  const std::string db = dir + "/typical.db";
  if (std::string e = WriteFund(db, {"typical", 24, 15, 10}); !e.empty()) {
    std::cerr << "batch_worker: " << e << "\n";
    return 1;
  }
  batch::Settings s;
  s.db = db;
  s.out = fs::absolute(dir + "/out").string();
  s.user = "bench";
  s.at = *qelba::cli::ParseAsOf("2026-12-22 10:30:15");
  int folder = 0;
  // The statements of one warm statement, captured on a connection of the
  // worker's own.
  std::vector<SentStatement> sent;
  {
    Capture capture(db);
    batch::Worker w(s);
    if (!Printed(w, folder++, nullptr)) return 1;
    const std::size_t cold = capture.statements().size();
    if (!Printed(w, folder++, nullptr)) return 1;
    sent.assign(capture.statements().begin() + static_cast<std::ptrdiff_t>(cold), capture.statements().end());
  }
  batch::Worker w(s);
  if (!Printed(w, folder++, nullptr)) return 1;
  std::vector<double> prints, floor;
  for (int r = 0; r < runs; ++r) {
    double t = 0;
    if (!Printed(w, folder++, &t)) return 1;
    prints.push_back(t);
    const double f = Replay(db, sent, Prepare::kOncePerText, Transactions::kOneRead);
    if (f < 0) {
      std::cerr << "batch_worker: a captured statement does not replay\n";
      return 1;
    }
    floor.push_back(f);
  }
  const double p = Median(prints) * 1e3, base = Median(floor) * 1e3;
  std::cout << fmt::format("batch worker, typical loan: {} statements a loan ({})\n", sent.size(), Describe(sent))
            << "| measure | median ms |\n|---|---:|\n"
            << fmt::format("| a warm statement of the worker, into a new folder under {} | {:.3f} |\n",
                           fs::path(dir).parent_path().string(), p)
            << fmt::format("| the warm floor: its statements in a bare loop | {:.3f} |\n", base)
            << fmt::format("\nworker / floor: {:.2f} (goal at most 1.4; {} statements, in turns with the floor)\n",
                           p / base, runs);
  if (own_dir) fs::remove_all(dir);
  return 0;
}
