// qelba batch: prints the statements of every loan of the database (or of a
// selection), each into a folder of its own, by worker processes: the
// host's GLO: and SYF: settings are one set per process, so two loans never
// share them nor any file. A manifest tells what became of every loan.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/batch_run.h"
#include "cli/batch_claims.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/messages.h"
#include "platform/engine/atomic_file.h"

namespace qelba::cli {
namespace {

namespace fs = std::filesystem;
using batch::Loan;
using batch::Outcome;
using batch::State;

// The parsed command line. The option table writes straight into these fields; `s` is the part
// that goes on into the run plan and the workers, while most of the rest is used up here in
// choosing loans, shard and files.
struct BatchArgs {
  batch::Settings s;
  LoanFilter filter;
  std::string loan_list, at, shard;
  std::string progress_file;
  int jobs = 1;
  bool resume = false;
  bool summary = false;
};

// Every handler keeps a reference into `a`, and the number handlers one to `err` too, so both must
// outlive the returned table. The same table serves parsing and the help text, which keeps the two
// in step.
OptionTable BatchOptions(BatchArgs& a, std::ostream& err) {
  // The inner lambda refers to the field passed in, not to this helper's parameter, so it stays
  // usable after text() has returned. A later use of the same option overwrites the earlier value.
  auto text = [](std::string& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  // The value is ignored and the field can only go to true, so giving a flag twice changes
  // nothing.
  auto flag = [](bool& target) {
    return [&target](const std::string&) {
      target = true;
      return true;
    };
  };
  OptionTable t;
  t.command = "batch";
  t.options = {
      DbOption(a.s.db),
      {"--out", "DIR", _("where each loan's folder goes (made when missing)"), text(a.s.out)},
      {"--jobs", "N", _("worker processes (default 1; 0: one per core)"),
       [&a, &err](const std::string& v) {
         // The number lands in a.jobs before its range is checked; an out of range value stays
         // there, but returning false makes the command end before it is used.
         if (!ParseWholeNumber("batch", "--jobs", v, &a.jobs, err)) return false;
         if (a.jobs < 0 || a.jobs > 512) {
           err << "qelba batch: " << _("--jobs must be between 0 and 512") << "\n";
           return false;
         }
         // Comes after the range check, so a host with more than 512 cores is not refused.
         // hardware_concurrency() may return 0 when the count is unknown; max() then gives one
         // worker.
         if (a.jobs == 0) a.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
         return true;
       }},
      {"--resume", "",
       _("print only the loans whose folder is not complete, as of\nthe moment of the interrupted run; with --claim, "
         "the\nbatch's failed loans are tried again"),
       flag(a.resume)},
      {"--summary", "",
       _("instead of printing, the account of every manifest in\n--out (all shards and runs); with --db, the selected\n"
         "loans that no manifest names count as left to do"),
       flag(a.summary)},
      {"--progress-file", "FILE",
       _("keep the run's progress in FILE for a program that\nwatches it: one line \"pid=P done=D failed=F total=T\n"
         "seconds=S state=running|ended\", replaced whole"),
       text(a.progress_file)},
      {"--employee", "CODE", _("only the loans of this employee"), text(a.filter.employee), _("Selection (as for loans)")},
      {"--class", "CODE", _("only the loans of this loan class (letter case and\naccents ignored)"), text(a.filter.loan_class)},
      {"--match", "TEXT",
       _("only the loans whose employee, name, loan number or\ndescription holds TEXT (letter case and accents\nignored)"),
       text(a.filter.match)},
      {"--loan-list", "FILE",
       _("only the loans listed in FILE: one \"EMPLOYEE<tab>LOAN\"\na line (# starts a comment); a line that names "
         "no\nloan is a \"not found\" line of the manifest"),
       text(a.loan_list)},
      {"--shard", "K/N",
       _("only every N-th loan of the stable order, from the\nK-th (0 <= K < N); \"N\" alone takes K from\n"
         "JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID\n(less SLURM_ARRAY_TASK_MIN)"),
       text(a.shard), _("Many machines")},
      {"--claim", "", _("take loans from a work table on the PostgreSQL\nserver, with workers of other machines"),
       flag(a.s.claim)},
      {"--batch", "NAME", _("the batch's name in the work table (default\n\"portfolio\"); one name per period"),
       text(a.s.batch_name)},
      {"--lease", "SECONDS", _("how long a taken loan stays a worker's (default 300)"),
       [&a, &err](const std::string& v) {
         if (!ParseWholeNumber("batch", "--lease", v, &a.s.lease_seconds, err)) return false;
         // A lease of 0 seconds would have run out as soon as it was taken, leaving the loan free
         // for another worker while this one prints it.
         if (a.s.lease_seconds < 1) {
           err << "qelba batch: " << _("--lease must be at least 1 second") << "\n";
           return false;
         }
         return true;
       }},
      AsOfOption("batch", a.at,
                 _("\"YYYY-MM-DD HH:MM:SS\" or a date alone: the run date and\ntime of every statement (default "
                   "SOURCE_DATE_EPOCH\nwhen set, else the batch's start; with --resume, that\nof the run resumed)"),
                 err, _("Content")),
      {"--user", "NAME", _("user shown in the page header (default \"batch\")"), text(a.s.user)},
      {"--company-name", "TEXT", _("company name shown; default: the company header's"), text(a.s.company_name)},
  };
  return t;
}

// K of "K/N", or from the scheduler's variable: a whole number in range,
// like the option itself.
bool ParseShard(const std::string& text, int* k, int* n, std::ostream& err) {
  // "2/8" gives N from "8" and, further down, K from "2". Without a slash the whole text is N, and
  // K must come from the environment.
  const std::size_t slash = text.find('/');
  const std::string ns = slash == std::string::npos ? text : text.substr(slash + 1);
  if (!ParseWholeNumber("batch", "--shard", ns, n, err)) return false;
  if (*n < 1) {
    err << "qelba batch: " << _("--shard K/N needs N of at least 1") << "\n";
    return false;
  }
  // A variable that is set but empty counts as not set, so the search goes on to the next
  // scheduler instead of failing on an empty number.
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  // Remembers where K came from, so that the range message at the end names the option or the
  // variable the user has to correct.
  std::string from = "--shard";
  if (slash != std::string::npos) {
    if (!ParseWholeNumber("batch", "--shard", text.substr(0, slash), k, err)) return false;
  } else if (const auto j = env("JOB_COMPLETION_INDEX")) {
    // This variable is looked at first: when both schedulers' variables are set, the SLURM ones
    // are not read.
    from = "JOB_COMPLETION_INDEX";
    if (!ParseWholeNumber("batch", from, *j, k, err)) return false;
  } else if (const auto id = env("SLURM_ARRAY_TASK_ID")) {
    from = "SLURM_ARRAY_TASK_ID";
    // Stays 0 when SLURM_ARRAY_TASK_MIN is not set. An array numbered 1 to 8 with "--shard 8"
    // needs it: task 8 less the minimum 1 is shard 7, the last, where 8 itself would be refused.
    int min = 0;
    if (!ParseWholeNumber("batch", from, *id, k, err)) return false;
    if (const auto m = env("SLURM_ARRAY_TASK_MIN");
        m && !ParseWholeNumber("batch", "SLURM_ARRAY_TASK_MIN", *m, &min, err)) {
      return false;
    }
    *k -= min;
    if (min != 0) from = _("SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN");
  } else {
    err << "qelba batch: " << _("--shard N needs JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID (or give K/N)") << "\n";
    return false;
  }
  // One check for all three sources, made after the subtraction. K is a remainder of division by
  // N, so with N = 8 only 0 to 7 can select loans; a K of 8 would match none and leave its loans
  // unprinted without a word.
  if (*k < 0 || *k >= *n) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("--shard: {} gives shard {}, but it must be between 0 and {}")), from, *k,
                       *n - 1)
        << "\n";
    return false;
  }
  return true;
}

}  // namespace

namespace batch {

namespace {

// `key` must include the colon, as in "VmRSS:". atol() skips the blanks after it and stops before
// the unit. The result is 0 when the file cannot be read or has no such line, so 0 means unknown
// rather than no memory.
long ProcKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// What the worker holds of its own, in kB: its resident pages that it does
// not share (VmRSS also counts the batch's pages the worker was forked
// with, such as the list of loans, which grows with the fund).
long PrivateKb() {
  // The rollup holds one total per kind over all mappings, so adding the clean and the dirty line
  // is enough: 120 kB and 3400 kB give 3520. Where the file cannot be opened the sum stays 0.
  std::ifstream in("/proc/self/smaps_rollup");
  long kb = 0;
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
      if (line.starts_with(key)) kb += std::atol(line.c_str() + std::strlen(key));
    }
  }
  return kb;
}

// The worker's manifest part: every line written whole, or the worker
// stops (a loan whose outcome cannot be kept is not printed in silence).
class Part {
 public:
  // A failed open does not throw: it is kept in status_, which makes the first Write() return
  // false and the worker's loops stop. O_NOFOLLOW makes the open fail if the name is a symbolic
  // link, so no file elsewhere is truncated through it.
  explicit Part(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) status_ = Status::Io(messages::FileErrorText(path, "cannot create", errno));
  }
  ~Part() {
    if (fd_ >= 0) ::close(fd_);
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  bool Write(const std::string& line) {
    // The first error sticks. After a failed write nothing more is appended, so a line cut short
    // is not followed by others, and fd_ is not used when the open failed.
    if (status_.ok()) status_ = engine::WriteAll(fd_, line + "\n", path_);
    return status_.ok();
  }
  const Status& status() const { return status_; }

 private:
  std::string path_;
  int fd_ = -1;
  Status status_;
};

}  // namespace

// Host, parent and worker process numbers together keep the names apart when several machines,
// runs or workers write into one folder: parent 100 with worker 105 on host "h" gives
// ".manifest-h-100-105.part".
std::string PartName(const std::string& out, long parent, long worker) {
  return fmt::format("{}/.manifest-{}-{}-{}.part", out, HostName(), parent, worker);
}

[[noreturn]] void WorkerMain(const RunPlan& a, const std::vector<Loan>& todo, Shared* shared, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);        // a batch stopped stops its workers
  if (getppid() != parent) std::_Exit(1);  // it stopped before that was said
  // An interruption is the parent's to act on: it stops the workers between
  // loans, so that none is cut in two.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_IGN);
  // The block below ends before _Exit, which runs no destructors: leaving it is what closes the
  // part file and destroys the Worker.
  int rc = 0;
  {
    Part part(PartName(a.s.out, parent, getpid()));
    batch::Worker worker(a.s);
    long rss_first = 0;
    std::int64_t count = 0;
    // The line is written before the shared counters move, so the progress they show does not run
    // ahead of the part files. A failed write sets shared->stop, which ends the other workers'
    // loops too, not just this one's.
    auto record = [&](const Outcome& o) {
      if (!part.Write(batch::ManifestLine(o))) {
        shared->stop = 1;
        return;
      }
      (o.state == State::kFailed ? shared->failed : shared->done)++;
      // Taken once the first loan is done, so the closing "#worker" line can set memory after one
      // loan beside memory at the end: a large difference points to growth from loan to loan.
      if (++count == 1) rss_first = ProcKb("VmRSS:");
    };
    if (a.s.claim) {
      // The work table failing is the worker's failure, said here and in
      // its exit status: the loans it did not finish stay in the table.
      Status st;
      try {
        // The second function is asked whether to stop; it answers yes when this worker's part can
        // no longer be written or when any process has set shared->stop. An exception is turned
        // into a Status, so that it too reaches the message and exit status below.
        st = batch::RunClaims(a.s, worker, record, [&] { return !part.status().ok() || shared->stop != 0; });
      } catch (const std::exception& e) {
        st = Status::Database(e.what());
      }
      if (!st.ok()) {
        std::cerr << "qelba batch: " << fmt::format(fmt::runtime(_("worker {}: {}")), getpid(), st.message()) << "\n";
        rc = 1;
      }
    }
    while (!a.s.claim && part.status().ok() && shared->stop == 0) {
      // The index is taken from the counter common to the workers, so the faster ones simply take
      // more loans. With 3 loans, 0 to 2 are printed and whoever draws 3 or more leaves. `stop` is
      // tested first, so a stopping worker does not use up an index.
      const std::int64_t i = shared->next++;
      if (i >= static_cast<std::int64_t>(todo.size())) break;
      record(worker.Print(todo[static_cast<std::size_t>(i)]));
    }
    if (part.status().ok()) {
      // Process, number of loans recorded (failed ones included), resident memory after the first
      // loan and now, its peak, and the private part. The leading "#" sets the line apart from the
      // loans' lines.
      part.Write(
          fmt::format("#worker\t{}\t{}\t{}\t{}\t{}\t{}", getpid(), count, rss_first, ProcKb("VmRSS:"),
                      ProcKb("VmHWM:"), PrivateKb()));
    }
    // Tested again after the "#worker" line, so that a failure to write that last line also gives
    // exit status 1.
    if (!part.status().ok()) {
      std::cerr << "qelba batch: " << part.status().message() << "\n";
      rc = 1;
    }
  }
  // _Exit flushes no stdio buffers, hence the explicit flush. exit() would instead run the exit
  // handlers and static destructors the child inherited from its parent.
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace batch

namespace {

// The loans the options select, in the stable order, and the list's lines
// that name no loan; an exit status when they cannot be read.
std::optional<int> Select(const BatchArgs& a, const std::vector<batch::ListLine>& list, std::vector<Loan>* loans,
                          std::vector<Outcome>* not_found, std::ostream& err) {
  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(a.s.db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    err << "qelba batch: " << st.message() << "\n";
    // A connection failure gets the same exit status as a connection lost later on, so a caller
    // can tell it from an error in the request or the data.
    return st.code() == Status::Code::kIo ? kExitCancelled : kExitError;
  }
  thread.AttachDatabase(std::move(db));
  // Failures are noted here and returned only at the end, so that the database is detached in
  // those cases as well.
  std::optional<int> failed;
  try {
    // The filter is applied first and the loan list then narrows its result, so a loan must pass
    // both. Without a list, *not_found is left untouched.
    if (Status st = batch::ListLoans(thread, a.filter, loans); !st.ok()) {
      err << "qelba batch: " << st.message() << "\n";
      failed = kExitError;
    } else if (!a.loan_list.empty()) {
      *not_found = batch::KeepListed(thread, a.loan_list, list, loans);
    }
  } catch (const dict::ConnectionLost& lost) {
    err << "qelba batch: " << lost.what() << "\n";
    failed = kExitCancelled;
  }
  thread.AttachDatabase(nullptr);  // no connection crosses the fork
  return failed;
}

// The moment of every statement of the run: the option's (or
// SOURCE_DATE_EPOCH's); on --resume, that of the run resumed; else now.
bool ChooseMoment(BatchArgs& a, const std::string& as_of_file, std::ostream& err) {
  // An empty result from ChooseAsOf has two meanings: with `problem` set the moment could not be
  // used, without it none was given.
  std::string problem;
  const std::optional<AsOf> given = ChooseAsOf(a.at, &problem);
  if (!problem.empty()) {
    err << "qelba batch: " << problem << "\n";
    return false;
  }
  // An empty as_of_file means the run keeps no moment in the folder; both the lookup and the check
  // after it are then skipped. A resumed run whose file does not exist goes on with the given
  // moment or with now.
  const std::optional<AsOf> kept = a.resume && !as_of_file.empty() ? batch::ReadAsOfFile(as_of_file) : std::nullopt;
  // A moment kept that cannot be read is not replaced by now: the loans
  // left would be printed as of another moment than the others.
  std::error_code ec;
  if (a.resume && !kept && !given && !as_of_file.empty() && fs::exists(as_of_file, ec)) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("{} does not hold the moment of the run resumed (\"YYYY-MM-DD HH:MM:SS\"): "
                                      "give that moment with --as-of, so that the loans left are printed as of "
                                      "the same moment as the others")),
                       as_of_file)
        << "\n";
    return false;
  }
  // Giving --as-of on a resume is allowed only if day and time both equal the kept ones; otherwise
  // one folder would mix statements of two moments.
  if (kept && given && (kept->day != given->day || kept->time != given->time)) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("the statements in {} are as of {}, not {}: resume with the same --as-of (or "
                                      "none), or print into another folder")),
                       a.s.out, AsOfText(*kept), AsOfText(*given))
        << "\n";
    return false;
  }
  if (kept) {
    a.s.at = *kept;
  } else if (given) {
    a.s.at = *given;
  } else {
    // One moment for the whole batch, in whole seconds as a statement's.
    a.s.at.day = Today();
    // Cuts the clock, in hundredths of a second counted from 1, down to the start of its second:
    // 6051 and 6100 both become 6001, while 6101 stays. The 1 is taken off before the division and
    // put back after it, or 6100 would fall into the next second.
    a.s.at.time = (ClockNow() - 1) / 100 * 100 + 1;
  }
  return true;
}

}  // namespace

// The table needs a BatchArgs and a stream to refer to, so throwaway ones are made; nothing parsed
// goes into them.
std::string BatchUsage() {
  BatchArgs a;
  std::ostringstream sink;
  return "  qelba batch [--db DB] --out DIR [--jobs N] [selection] [--shard K/N | --claim]\n"
         "  qelba batch --out DIR --summary [--db DB] [selection]\n      " +
         fmt::format(fmt::runtime(_("Print the statement of every loan (or of a selection), each into\n"
                                    "      DIR/EMPLOYEE__LOAN (page files p001.wmf... with index p.wsy,\n"
                                    "      statement.pdf, statement.json); DIR/manifest.tsv (a shard's:\n"
                                    "      manifest-shard-K-of-N.tsv) tells what became of each.\n"
                                    "      Exit status {} when any loan failed or was not found.")),
                     kExitError) +
         "\n\n" + OptionsUsage(BatchOptions(a, sink));
}

// Works in a fixed order: check the options, read the selection, refuse what cannot be printed,
// then lock, settle the moment and hand a RunPlan to RunBatch. The database is detached by then,
// as workers are forked processes that must not share a connection.
int BatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  BatchArgs a;
  if (!ParseOptions(BatchOptions(a, err), args, err)) return kExitError;
  if (!Required("batch", {{"--out", &a.s.out}}, err)) return kExitError;
  if (a.s.claim && !a.shard.empty()) {
    err << "qelba batch: " << _("--claim and --shard split the work in two different ways: give one") << "\n";
    return kExitError;
  }
  // Shard 0 of 1 is the whole selection, since every index modulo 1 is 0; the cut below needs no
  // special case.
  int shard_k = 0, shard_n = 1;
  if (!a.shard.empty() && !ParseShard(a.shard, &shard_k, &shard_n, err)) return kExitError;
  // Read before the database is opened, so an unreadable list is reported without connecting.
  std::vector<batch::ListLine> list;
  if (!a.loan_list.empty()) {
    if (Status st = batch::ReadLoanList(a.loan_list, &list); !st.ok()) {
      err << "qelba batch: " << st.message() << "\n";
      return kExitError;
    }
  }
  // Returns before the output folder is made or locked, and before the shard cut: the account is
  // over the whole selection.
  if (a.summary) {
    // With a database, the loans of the selection that no manifest names
    // are counted too (a batch killed before it wrote its manifest).
    if (a.s.db.empty() && std::getenv("QELBA_DB") == nullptr) return batch::Summary(a.s.out, nullptr, out, err);
    std::vector<Loan> loans;
    std::vector<Outcome> not_found;
    if (const std::optional<int> failed = Select(a, list, &loans, &not_found, err)) return *failed;
    return batch::Summary(a.s.out, &loans, out, err);
  }
  std::error_code ec;
  fs::create_directories(a.s.out, ec);
  // The names built later append "/..." to this path, so it is made absolute and loses its
  // trailing slash, except when it is the root itself.
  a.s.out = fs::absolute(a.s.out, ec).lexically_normal().string();
  while (a.s.out.size() > 1 && a.s.out.back() == '/') a.s.out.pop_back();
  if (!fs::is_directory(a.s.out)) {
    err << "qelba batch: " << fmt::format(fmt::runtime(_("cannot make the folder {}")), a.s.out) << "\n";
    return kExitError;
  }
  batch::RunFiles files;
  if (a.s.claim) {
    // Host and process number differ for each run, so machines sharing the folder do not write
    // over each other's files. A shard's suffix is the same on every run instead, which lets
    // --resume find that shard's kept moment again.
    files.suffix = fmt::format("-{}-{}", batch::HostName(), getpid());
  } else if (!a.shard.empty()) {
    files.suffix = fmt::format("-shard-{}-of-{}", shard_k, shard_n);
  }

  // The portfolio, in its stable order, then the selection.
  std::vector<Loan> loans;
  std::vector<Outcome> not_found;
  if (const std::optional<int> failed = Select(a, list, &loans, &not_found, err)) return *failed;
  // A list whose lines name no loan at all still goes on: its "not found" outcomes belong in the
  // manifest.
  if (loans.empty() && not_found.empty()) {
    err << "qelba batch: " << _("no loan matches the selection (see qelba loans with the same options)") << "\n";
    return kExitError;
  }
  // Compared before the shard cut, so that a clash between loans of two different shards is seen
  // by every shard. On a file system that ignores letter case both would be printed into one
  // folder.
  if (const auto alike = batch::FoldersAlike(loans)) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("loans {}/{} and {}/{} would have folders whose names differ only in letter "
                                      "case ({}, {}); nothing was written")),
                       alike->first.employee, alike->first.loan, alike->second.employee, alike->second.loan,
                       alike->first.folder, alike->second.folder)
        << "\n";
    return kExitError;
  }
  {
    std::vector<Loan> shard;
    // With 7 loans, shard 1 of 3 keeps indices 1 and 4. Shards neither overlap nor leave gaps as
    // long as each machine reads the same loans in the same order. A shard left with no loans is
    // not an error.
    for (std::size_t i = 0; i < loans.size(); ++i) {
      if (i % static_cast<std::size_t>(shard_n) == static_cast<std::size_t>(shard_k)) shard.push_back(loans[i]);
    }
    loans = std::move(shard);
  }
  // The option wins over the environment variable; the text is empty when neither is given.
  const std::string db_text = a.s.db.empty() && std::getenv("QELBA_DB") != nullptr ? std::getenv("QELBA_DB") : a.s.db;
  std::vector<std::string> own_files = {files.Manifest(a.s.out), files.Workers(a.s.out), files.AsOf(a.s.out),
                                        a.s.out + "/.batch.lock"};
  if (!files.suffix.empty()) own_files.push_back(a.s.out + "/.batch" + files.suffix + ".lock");
  if (!a.progress_file.empty()) {
    // Made absolute and listed with the run's own files, so that the check against the database
    // and the clearing of leftovers both know of it.
    a.progress_file = fs::absolute(a.progress_file, ec).lexically_normal().string();
    own_files.push_back(a.progress_file);
  }
  if (Status st = batch::CheckApartFromDatabase(db_text, a.s.out, own_files, loans); !st.ok()) {
    err << "qelba batch: " << st.message() << "\n";
    return kExitError;
  }

  // Nothing is written before here. A file that reaches the size limit
  // then fails to be written (and says so) instead of ending the batch.
  signal(SIGXFSZ, SIG_IGN);
  // Declared at function level so that the lock lasts until RunBatch has returned. Claim batches
  // do not take it here, since several of them work in one folder at once.
  batch::FolderLock lock;
  if (!a.s.claim) {
    if (Status st = lock.Take(a.s.out, files.suffix); !st.ok()) {
      err << "qelba batch: " << st.message() << "\n";
      return kExitError;
    }
  }
  // Comes after the lock: a run that could not take it has returned before removing anything.
  batch::RemoveLeftovers(a.s.out, own_files, getpid());
  const bool keeps_moment = !a.s.claim;
  // A claim run passes no file name, so it uses the moment given or else now.
  if (!ChooseMoment(a, keeps_moment ? files.AsOf(a.s.out) : std::string(), err)) return kExitError;
  if (keeps_moment) {
    // Written only after ChooseMoment has read and compared the old file, and before any loan is
    // printed, so that a run killed at its first loan can already be resumed as of the same
    // moment.
    if (Status st = engine::WriteFileAtomically(files.AsOf(a.s.out), AsOfText(a.s.at) + "\n"); !st.ok()) {
      err << "qelba batch: " << st.message() << "\n";
      return kExitError;
    }
  }
  batch::RunPlan plan;
  // Copied only now, because the output path and the moment in a.s were still changing above.
  plan.s = a.s;
  plan.jobs = a.jobs;
  plan.resume = a.resume;
  // `loans` and `not_found` are moved from here on and must not be read again.
  plan.loans = std::move(loans);
  plan.not_found = std::move(not_found);
  plan.files = files;
  plan.progress_file = a.progress_file;
  return batch::RunBatch(plan, out, err);
}

}  // namespace qelba::cli
