// The claim side of a batch: the output folder's batch, the worker that
// takes loans from the work table, and the account at the end.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "cli/batch_claims.h"
#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

// The marker of the batch an output folder belongs to.
constexpr const char* kMarker = ".qelba-batch";

// The marker: the batch's name, then the folder's own token.
std::optional<FolderMark> ReadMarker(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  FolderMark m;
  std::getline(in, m.batch);
  std::getline(in, m.token);
  return m;
}

std::string NewToken() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

// A folder of statements that no claim batch has marked: an earlier batch's.
bool HoldsStatements(const std::string& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;
    if (name.starts_with("manifest") && name.ends_with(".tsv")) return true;
    if (fs::exists(e.path() / "p.wsy", ec) || fs::exists(e.path() / "statement.json", ec)) return true;
  }
  return false;
}

Status Refusal(const Settings& s, const std::string& other) {
  return Status::Invalid(fmt::format(
      fmt::runtime(_("the folder {} holds the statements of batch \"{}\": give --batch \"{}\" (with --resume to "
                     "try its failed loans again), or a fresh --out folder for batch \"{}\"")),
      s.out, other, other, s.batch_name));
}

}  // namespace

Status ClaimFolder(const Settings& s, bool resume, FolderMark* mark) {
  *mark = FolderMark();
  for (const char c : s.batch_name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Status::Invalid(_("--batch: the name holds a control character"));
    }
  }
  if (s.batch_name.empty()) return Status::Invalid(_("--batch: the name is empty"));
  const std::string marker = s.out + "/" + kMarker;
  for (int round = 0; round < 2; ++round) {
    if (const std::optional<FolderMark> other = ReadMarker(marker)) {
      if (other->batch != s.batch_name) return Refusal(s, other->batch);
      *mark = *other;
      return Status::Ok();
    }
    if (!resume && HoldsStatements(s.out)) {
      return Status::Invalid(fmt::format(
          fmt::runtime(_("the folder {} already holds statements of an earlier batch: give a fresh --out folder, "
                         "or --resume to keep them as statements of batch \"{}\"")),
          s.out, s.batch_name));
    }
    // Made whole under a name of its own, then linked: of two machines
    // starting at once, one marks the folder and the other reads its mark.
    FolderMark mine{s.batch_name, NewToken(), true};
    std::string temp = marker + ".XXXXXX";
    int fd = -1;
    if (Status st = engine::CreateUniqueFile(temp, marker, &fd); !st.ok()) return st;
    Status wrote = engine::WriteAll(fd, mine.batch + "\n" + mine.token + "\n", marker);
    if (close(fd) != 0 && wrote.ok()) {
      wrote = Status::Io(fmt::format(fmt::runtime(_("{}: cannot be written: {}")), marker,
                                     messages::Translate(std::strerror(errno))));
    }
    const int linked = wrote.ok() ? link(temp.c_str(), marker.c_str()) : -1;
    const int link_error = errno;
    unlink(temp.c_str());
    if (!wrote.ok()) return wrote;
    if (linked == 0) {
      *mark = mine;
      return Status::Ok();
    }
    if (link_error != EEXIST) {
      return Status::Io(fmt::format(fmt::runtime(_("{}: cannot be written: {}")), marker,
                                    messages::Translate(std::strerror(link_error))));
    }
  }
  return Status::Io(fmt::format(fmt::runtime(_("{}: cannot be read")), marker));
}

void UnmarkFolder(const Settings& s, const FolderMark& mark) {
  if (!mark.made) return;
  const std::string marker = s.out + "/" + kMarker;
  if (const std::optional<FolderMark> now = ReadMarker(marker); now && now->token == mark.token) {
    unlink(marker.c_str());
  }
}

// ---------------------------------------------------------------------------

namespace {

// Renews the leases of the loans this worker holds, every third of a lease,
// from a thread of its own: a loan that takes longer than a lease to print
// stays this worker's. It shares the worker's connection to the work table,
// which is idle while a loan prints. Its first failure is kept for the
// worker.
class LeaseKeeper {
 public:
  LeaseKeeper(Claims& claims, int lease_seconds) : claims_(claims), lease_seconds_(lease_seconds) {}
  ~LeaseKeeper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  Status status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

 private:
  void Loop() {
    const auto every = std::chrono::milliseconds(lease_seconds_ * 1000 / 3);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, every, [this] { return stop_; })) {
      lock.unlock();
      const Status st = claims_.Renew();
      lock.lock();
      if (!st.ok()) {
        status_ = st;
        return;
      }
    }
  }

  Claims& claims_;
  const int lease_seconds_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  Status status_;
};

Status ClaimLoop(const Settings& s, Claims& claims, Worker& worker,
                 const std::function<void(const Outcome&)>& record, const std::function<bool()>& stopping) {
  LeaseKeeper keeper(claims, s.lease_seconds);
  keeper.Start();
  while (!stopping()) {
    if (Status st = keeper.status(); !st.ok()) return st;
    std::optional<Claim> claim;
    if (Status st = claims.Take(&claim); !st.ok()) return st;
    if (!claim) {
      // Loans still leased to others come back when a lease runs out (its
      // worker died): wait for them rather than leave them.
      std::int64_t left = 0;
      if (Status st = claims.Remaining(&left); !st.ok()) return st;
      if (left == 0) return Status::Ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    const Loan& loan = claim->loan;
    if (IsComplete(s, loan)) {
      Outcome o = Skipped(s, loan);
      record(o);
      // A worker of this batch had begun putting the folder in place and
      // was gone before it could say so: the batch printed it.
      if (!claim->placed_by.empty()) o.state = State::kOk;
      if (Status st = claims.Finish(loan, o, claim->placed_by); !st.ok()) return st;
      continue;
    }
    Status held;
    const Outcome o = worker.Print(loan, [&] {
      bool owned = false;
      held = claims.Hold(loan, &owned);
      return owned;
    });
    if (!held.ok()) {
      // Not put in place: the loan stays in the work table for the next run.
      Outcome refused = o;
      refused.state = State::kFailed;
      refused.claim_lost = false;
      refused.message = held.message();
      record(refused);
      return held;
    }
    record(o);  // before the claim is closed: a loan done is never left unsaid
    // A loan that was another worker's by the time it was done is given
    // back only if it is still this one's.
    if (Status st = o.claim_lost ? claims.Release(loan) : claims.Finish(loan, o); !st.ok()) return st;
  }
  // Stopped between loans (the batch was interrupted): what it took and
  // did not start goes back to the others.
  (void)claims.GiveBack();
  return Status::Ok();
}

}  // namespace

Status RunClaims(const Settings& s, Worker& worker, const std::function<void(const Outcome&)>& record,
                 const std::function<bool()>& stopping) {
  std::unique_ptr<Claims> claims;
  if (Status st = Claims::Open(s, &claims); !st.ok()) return st;
  const Status st = ClaimLoop(s, *claims, worker, record, stopping);
  // A worker that stops early lets others have what it took and did not
  // start; when the table refuses that too, their leases run out.
  if (!st.ok()) (void)claims->GiveBack();
  return st;
}

bool ReportClaims(const Settings& s, const Tally& run, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Claims> claims;
  Tally t;
  std::string account;
  Status st = Claims::Open(s, &claims);
  if (st.ok()) st = claims->Count(&t);
  if (st.ok()) st = claims->Account(&account);
  if (st.ok()) {
    // The table was read: what it says is told even when its account
    // cannot be put on disk (a full disk), and that it was not.
    if (const Status written = engine::WriteFileAtomically(AccountFile(s), AccountHeader() + "\n" + account);
        !written.ok()) {
      err << "qelba batch: " << written.message() << "\n";
      out << fmt::format(
          fmt::runtime(_("batch \"{}\": {} loan(s) in the work table: {} printed, {} skipped, {} failed, {} "
                         "waiting, {} taken; the account {} could not be written\n")),
          s.batch_name, t.total(), t.printed, t.skipped, t.failed, t.waiting, t.taken, AccountFile(s));
      return false;
    }
  }
  if (!st.ok()) {
    err << "qelba batch: " << st.message() << "\n";
    out << fmt::format(
        fmt::runtime(_("batch \"{}\": this run printed {}, skipped {} and failed {} loan(s); how many are left is "
                       "not known: the work table cannot be read (its loans not done stay there for the next "
                       "run)\n")),
        s.batch_name, run.printed, run.skipped, run.failed);
    return false;
  }
  out << fmt::format(
      fmt::runtime(_("batch \"{}\": {} loan(s) in the work table: {} printed, {} skipped, {} failed, {} waiting, {} "
                     "taken; account {}\n")),
      s.batch_name, t.total(), t.printed, t.skipped, t.failed, t.waiting, t.taken, AccountFile(s));
  if (t.left() > 0) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("{} loan(s) of batch \"{}\" are not done: {} waiting, {} taken (by workers "
                                      "still printing, or gone: their lease runs out); run the same command again "
                                      "to finish them\n")),
                       t.left(), s.batch_name, t.waiting, t.taken);
  }
  if (t.failed > 0) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("{} loan(s) of batch \"{}\" failed (the account {} says why); run the same "
                                      "command with --resume to try them again\n")),
                       t.failed, s.batch_name, AccountFile(s));
  }
  return t.left() == 0 && t.failed == 0;
}

}  // namespace qelba::cli::batch
