// A private print spooler for one test (tests/support/private-cupsd.sh):
// started in a temporary folder of its own, found by the whole process
// through CUPS_SERVER while it lives, stopped by its process id at the end.
#pragma once

#include <string>

#include "support/test_support.h"

namespace qelba::testing {

class PrivateSpooler {
 public:
  // Starts it; a failure fails the calling test (see ok()).
  PrivateSpooler();
  ~PrivateSpooler();
  PrivateSpooler(const PrivateSpooler&) = delete;
  PrivateSpooler& operator=(const PrivateSpooler&) = delete;

  bool ok() const { return ok_; }
  // The file that queue `queue` ("qelba-pdf", "qelba-ps") writes each job to.
  std::string Output(const std::string& queue) const;
  // Waits until job `job` has ended; true when it completed.
  bool WaitJob(int job) const;
  // The job's "copies" attribute as the spooler holds it; -1 when unknown.
  int JobCopies(int job) const;
  // The number of jobs the spooler has seen (any state).
  int JobCount() const;

  // Points the process at a spooler that does not exist (until the next
  // PrivateSpooler or Unreachable).
  static void PointAtNone(const std::string& socket_path);

 private:
  TempDir dir_;
  std::string root_;
  bool ok_ = false;
};

}  // namespace qelba::testing
