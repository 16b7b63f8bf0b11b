// A resident host: one process and one connection, the statement of the
// same typical loan asked for again and again through the exported QELBA,
// as a payroll application that stays open calls it. Each call is timed
// against the warm SQL floor (the statements one warm call sends, replayed
// in a bare loop, prepared once per text in one read transaction), the two
// in turns. Goal: at most 1.3 times the floor. With --server, the same
// calls on a PostgreSQL server that holds the same fund (written there
// first), against the calls on SQLite, in turns too.
//
//   resident_host [--runs N] [--dir DIR] [--server CONNECTION]
//     DIR: where the page files go (default a folder on /dev/shm)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fund.h"
#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "qelba.h"
#include "sql_floor.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Opens the fund and selects its loan as the host does: the loan's record
// and the company header in their buffers, the output choice and globals set.
bool Open(const std::string& db, const std::string& stem) {
  char error[512] = {};
  if (qelba_open_database(db.c_str(), error, sizeof error) != 0) {
    std::cerr << "resident_host: " << error << "\n";
    return false;
  }
  QelbaWindowServices none{};
  qelba_install_window_services(&none);  // the preview answers "no print"
  QelbaOutputChoice choice{};
  choice.destination = "MetaFile";
  choice.stem = stem.c_str();
  choice.copies = 1;
  qelba_set_output_choice(&choice, 0);
  (void)qelba_set_global("GLO:EMPRESA", "Fondo");
  (void)qelba_set_global("GLO:USUARIO", "bench");
  using qelba::dict::RecordId;
  qelba::dict::ThreadSet& t = qelba::dict::CurrentThread();
  t.Clear(RecordId::kMSP);
  t.Buffer(RecordId::kMSP).SetText(qelba::dict::msp::EMPLEADO, "1001");
  t.Buffer(RecordId::kMSP).SetText(qelba::dict::msp::N_PRESTAMO, "L1");
  if (!t.Read(RecordId::kMSP).ok()) {
    std::cerr << "resident_host: the fund's loan is not there\n";
    return false;
  }
  return true;
}

bool Call() {
  QELBA();
  return qelba_global_response() == 1;
}

double TimedCall() {
  const auto t0 = std::chrono::steady_clock::now();
  if (!Call()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes the fund into the server's database (which must not hold the
// tables yet). Empty on success, else the error.
std::string WriteServerFund(const std::string& conn) {
  std::unique_ptr<qelba::dict::Database> db;
  if (auto st = qelba::dict::OpenDatabase(conn, qelba::dict::OpenMode::kCreate, &db); !st.ok()) return st.message();
  if (auto st = db->Execute(qelba::dict::ReferenceSchema()); !st.ok()) return st.message();
  if (auto st = db->Execute(qelba::bench::FundSql({"typical", 24, 15, 10}) + " ANALYZE;"); !st.ok()) {
    return st.message();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qelba::bench;
  namespace fs = std::filesystem;
  int runs = 200;
  std::string dir, server;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else {
      std::cerr << "usage: resident_host [--runs N] [--dir DIR] [--server CONNECTION]\n";
      return 2;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = (base / fmt::format("qelba-resident-{}", getpid())).string();
  }
  fs::create_directories(dir);
  const std::string db = dir + "/typical.db", stem = dir + "/p";
  if (std::string e = WriteFund(db, {"typical", 24, 15, 10}); !e.empty()) {
    std::cerr << "resident_host: " << e << "\n";
    return 1;
  }
  // The statements of one warm call, captured on a connection of their own.
  std::vector<SentStatement> sent;
  {
    Capture capture(db);
    if (!Open(db, stem) || !Call()) return 1;
    const std::size_t cold = capture.statements().size();
    if (!Call()) return 1;
    sent.assign(capture.statements().begin() + static_cast<std::ptrdiff_t>(cold), capture.statements().end());
    qelba_close_database();
  }
  if (!Open(db, stem) || !Call()) return 1;
  std::vector<double> calls, floor;
  for (int r = 0; r < runs; ++r) {
    const double c = TimedCall();
    if (c < 0) {
      std::cerr << "resident_host: a call did not produce the statement\n";
      return 1;
    }
    calls.push_back(c);
    const double f = Replay(db, sent, Prepare::kOncePerText, Transactions::kOneRead);
    if (f < 0) {
      std::cerr << "resident_host: a captured statement does not replay\n";
      return 1;
    }
    floor.push_back(f);
  }
  qelba_close_database();
  // The same calls on the server and on SQLite, in turns: one connection
  // each, opened again for each side of a round (the host's one open
  // database is process-wide), warmed by the round's first call.
  std::vector<double> pg_calls, lite_calls;
  double pg_trips = 0, pg_ahead = 0;  // a warm call's round trips and reads sent ahead, on the server
  if (!server.empty()) {
    if (std::string e = WriteServerFund(server); !e.empty()) {
      std::cerr << "resident_host: the fund could not be written to the server: " << e << "\n";
      return 1;
    }
    const int rounds = 10, per_round = std::max(1, runs / rounds);
    for (int r = 0; r < rounds; ++r) {
      for (const bool pg : {true, false}) {
        if (!Open(pg ? server : db, stem) || !Call()) return 1;
        const qelba::dict::ServerCounts before = qelba::dict::CurrentThread().database()->server_counts();
        for (int i = 0; i < per_round; ++i) {
          const double c = TimedCall();
          if (c < 0) return 1;
          (pg ? pg_calls : lite_calls).push_back(c);
        }
        if (pg) {
          const qelba::dict::ServerCounts after = qelba::dict::CurrentThread().database()->server_counts();
          pg_trips = static_cast<double>(after.round_trips - before.round_trips) / per_round;
          pg_ahead = static_cast<double>(after.sent_ahead - before.sent_ahead) / per_round;
        }
        qelba_close_database();
      }
    }
  }
  const double call = Median(calls) * 1e3, base = Median(floor) * 1e3;
  std::cout << fmt::format("resident host, typical loan: {} statements a call ({})\n", sent.size(), Describe(sent))
            << "| measure | median ms |\n|---|---:|\n"
            << fmt::format("| a warm call of QELBA, page files on {} | {:.3f} |\n", fs::path(dir).parent_path().string(),
                           call)
            << fmt::format("| the warm floor: its statements in a bare loop | {:.3f} |\n", base)
            << fmt::format("\ncall / floor: {:.2f} (goal at most 1.3; {} calls, in turns with the floor)\n",
                           call / base, runs);
  if (!server.empty()) {
    const double p = Median(pg_calls) * 1e3, l = Median(lite_calls) * 1e3;
    std::cout << "\n| resident host, typical loan | median ms a call |\n|---|---:|\n"
              << fmt::format("| PostgreSQL (loopback) | {:.3f} |\n| SQLite | {:.3f} |\n", p, l)
              << fmt::format("\nPostgreSQL / SQLite: {:.2f} ({} calls each, in turns); on the server a warm call "
                             "makes {:.0f} round trips and sends {:.0f} of its reads ahead\n",
                             p / l, pg_calls.size(), pg_trips, pg_ahead);
  }
  if (own_dir) fs::remove_all(dir);
  return 0;
}
