#include "web/statement_runs.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/host_code.h"
#include "cli/loan_selection.h"
#include "cli/statement_hints.h"
#include "cli/statement_output.h"
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"
#include "platform/messages.h"
#include "run/harness.h"
#include "web/http.h"
#include "web/site.h"

namespace qelba::web {
namespace {

// The connection of this server thread, opened read-only on its first run
// and kept for the thread's life (the record buffers are the thread's too).
// It is opened again when another page of the thread put a connection of
// its own in its place, when the site names another database, or after the
// server dropped it.
struct KeptConnection {
  const dict::Database* db = nullptr;  // the one attached by this code (not owned)
  std::string text;                    // the connection text it was opened with
};
thread_local KeptConnection kept;

}  // namespace

Status AttachThreadDatabase(const Site& site) {
  dict::ThreadSet& thread = dict::CurrentThread();
  if (kept.db != nullptr && thread.database() == kept.db && kept.text == site.db) return Status::Ok();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(site.db, dict::OpenMode::kReadOnly, &db); !st.ok()) return st;
  kept.db = db.get();
  kept.text = site.db;
  thread.AttachDatabase(std::move(db));
  return Status::Ok();
}

void DropThreadDatabase() {
  dict::CurrentThread().AttachDatabase(nullptr);
  kept = {};
}

namespace {

// The run's date and time and the header's user are process-wide (the
// clock, GLO:USUARIO), so runs on several threads at once must agree on
// them: runs of one moment and user go together, a run of another waits
// until they have ended (and those that come after it wait for it in turn).
// Pages of "now" all fall into the second they are asked in, so the waits
// are short and rare.
class MomentGate {
 public:
  // `at` none: the run sets its own moment and must be alone (a print, a
  // check of a PDF), so its key is one no other run has.
  void Enter(const std::string& key, const std::optional<cli::AsOf>& at) {
    std::unique_lock lock(m_);
    ++waiting_;
    ++waiting_for_[key];
    // A run joins those going on when they are of its key and nobody of
    // another key waits before it; else it waits its turn.
    cv_.wait(lock, [&] { return active_ == 0 || (key == key_ && waiting_ == waiting_for_[key]); });
    --waiting_;
    if (--waiting_for_[key] == 0) waiting_for_.erase(key);
    if (active_ == 0) {
      key_ = key;
      before_ = FixedNow();
      if (at) FixNow(at->day, at->time);
    }
    ++active_;
    // Others of the same key may come in with it.
    if (waiting_ > 0) cv_.notify_all();
  }
  void Leave() {
    std::lock_guard lock(m_);
    if (--active_ == 0) {
      FixNow(before_.first, before_.second);
      key_.clear();
      cv_.notify_all();
    } else if (waiting_ > 0) {
      cv_.notify_all();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string key_;
  int active_ = 0, waiting_ = 0;
  std::map<std::string, int> waiting_for_;
  std::pair<DayNumber, ClockTime> before_{0, 0};
};

MomentGate& Gate() {
  static MomentGate gate;
  return gate;
}

// The finished runs, newest first: at most kKeptRuns, none older than
// kKeptFor. A run holds its statement, its page model and its trace (some
// hundred kilobytes for a long loan), so the cache stays within a few
// megabytes; a run still being shown keeps its own copy alive through its
// shared pointer after the cache let it go.
constexpr std::chrono::seconds kKeptFor{300};

struct Kept {
  std::string key;
  std::chrono::steady_clock::time_point made;
  std::shared_ptr<const FinishedRun> run;
};

std::mutex cache_mutex;
std::list<Kept> cache;

std::shared_ptr<const FinishedRun> Cached(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(cache_mutex);
  std::erase_if(cache, [&](const Kept& k) { return now - k.made > kKeptFor; });
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->key != key) continue;
    cache.splice(cache.begin(), cache, it);
    return cache.front().run;
  }
  return nullptr;
}

void Keep(const std::string& key, std::shared_ptr<const FinishedRun> run) {
  std::lock_guard lock(cache_mutex);
  std::erase_if(cache, [&](const Kept& k) { return k.key == key; });
  cache.push_front({key, std::chrono::steady_clock::now(), std::move(run)});
  while (cache.size() > kKeptRuns) cache.pop_back();
}

// Ends the thread's read of the database however the run ends: the run
// ends it itself once its report is made, but a loan that is not found
// never gets that far.
struct EndsRead {
  ~EndsRead() {
    if (dict::Database* db = dict::CurrentThread().database()) db->EndRead();
  }
};

// The user the page header shows: the clerk signed in; with nobody named
// (a token sign-in), the server's own login name, as `qelba statement`
// takes it without --user.
std::string HeaderUser(const Request& request) {
  if (!request.user.empty()) return request.user;
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "usuario";
}

RunAnswer Refused(int status, std::string message) {
  RunAnswer a;
  a.status = status;
  a.message = std::move(message);
  return a;
}

RunAnswer Make(const Site& site, const std::string& employee, const std::string& loan, const cli::AsOf& at,
               const std::string& user) {
  if (Status st = AttachThreadDatabase(site); !st.ok()) {
    return Refused(503, fmt::format(fmt::runtime(_("The database cannot be opened: {}")), st.message()));
  }
  dict::ThreadSet& thread = dict::CurrentThread();
  auto run = std::make_shared<FinishedRun>();
  run->employee = employee;
  run->loan = loan;
  run->as_of = at;
  run->user = user;
  try {
    const EndsRead ends;
    thread.database()->BeginRead();
    if (const auto failed = cli::SelectHostLoan(employee, loan, "", thread.database()->name())) {
      if (failed->exit_code == cli::kExitNoLoan) {
        return Refused(404, fmt::format(fmt::runtime(_("There is no loan {} of employee {}.")), loan, employee));
      }
      // The connection may be what failed: the next request opens another.
      DropThreadDatabase();
      return Refused(503, failed->message);
    }
    const dict::RecordBuffer& mam = thread.Buffer(dict::RecordId::kMAM);
    run->company = Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO)));
    dict::Globals& g = dict::SharedGlobals();
    // As the statement command does: the whole description of the company's
    // row, the buffer keeping only what the page header shows.
    std::optional<std::string> full;
    if (Status st = thread.database()->QueryValue(
            "SELECT DESCRIPCION FROM MAM WHERE rtrim(CODIGO, ' ') = ?1 ORDER BY rowid LIMIT 1", {run->company},
            &full);
        !st.ok()) {
      DropThreadDatabase();
      return Refused(503, st.message());
    }
    g.empresa.Set(full ? Utf8ToCp1252(*full) : mam.Text(dict::mam::DESCRIPCION));
    g.usuario.Set(Utf8ToCp1252(user));

    run::RunRequest request;
    request.windows = window::SilentServices();
    request.chooser = host::FixedChooser(host::OutputChoice{});
    request.trace = &run->trace;
    request.keep_pages = true;
    request.as_of = {{at.day, at.time}};
    thread.global_request = 0;
    run::RunResult result = run::RunStatement(request);
    if (!result.completed() || !result.statement) {
      const std::string why = result.messages.empty()
                                  ? std::string(_("the statement was not produced"))
                                  : cli::ShownRunText(cli::ShownHostText(result.messages.back()));
      return Refused(422, why);
    }
    run->statement = std::move(*result.statement);
    run->pages = std::move(result.pages);
    // While the gate still holds this run's moment and settings.
    run->fingerprint = cli::MakeFingerprint(run->statement, run->company, employee, loan, at);
    run->identity = cli::IdentityOf(run->statement);
  } catch (const dict::ConnectionLost& lost) {
    DropThreadDatabase();
    return Refused(503, lost.what());
  } catch (const std::exception& e) {
    DropThreadDatabase();
    return Refused(503, e.what());
  }
  RunAnswer a;
  a.run = std::move(run);
  return a;
}

}  // namespace

SameMoment::SameMoment(const cli::AsOf& at, const std::string& user) {
  Gate().Enter(cli::AsOfIso(at) + '\n' + user, at);
}
SameMoment::~SameMoment() { Gate().Leave(); }

RunAlone::RunAlone() {
  static std::atomic<unsigned long> next{0};
  Gate().Enter("\x01alone " + std::to_string(next.fetch_add(1)), std::nullopt);
}
RunAlone::~RunAlone() { Gate().Leave(); }

cli::AsOf Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {DayNumberOf(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900), ClockTimeOf(tm.tm_hour, tm.tm_min, tm.tm_sec)};
}

void ForgetKeptRuns() {
  std::lock_guard lock(cache_mutex);
  cache.clear();
}

RunAnswer StatementOf(const Request& request, const std::string& employee, const std::string& loan,
                      const cli::AsOf& at) {
  std::string why;
  if (employee.empty() || loan.empty() || !cli::HostCode(employee, dict::msp::EMPLEADO, "employee", &why) ||
      !cli::HostCode(loan, dict::msp::N_PRESTAMO, "loan", &why)) {
    return Refused(400, fmt::format(fmt::runtime(_("No loan can have the code {} of employee {}.")), loan, employee));
  }
  if (request.site == nullptr || request.site->db.empty()) return Refused(503, _("No database is configured."));
  const std::string moment = cli::AsOfIso(at);
  const std::string user = HeaderUser(request);
  const std::string key = employee + '\n' + loan + '\n' + moment + '\n' + user;
  if (auto run = Cached(key)) {
    RunAnswer a;
    a.run = std::move(run);
    return a;
  }
  RunAnswer a;
  {
    const SameMoment gate(at, user);
    a = Make(*request.site, employee, loan, at, user);
  }
  if (a.run) Keep(key, a.run);
  return a;
}

}  // namespace qelba::web
