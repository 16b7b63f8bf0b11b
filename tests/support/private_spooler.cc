/*
 * Starts a print scheduler through a shell script, points libcups in this process at its socket,
 * and asks it about jobs. Starting, stopping and waiting go through the script, copies through an
 * IPP request, and the job count through lpstat. The server setting is process-wide, so the
 * spooler started last is the one libcups talks to.
 */
#include "support/private_spooler.h"

#include <cups/cups.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qelba::testing {
namespace {

std::string Script() { return std::string(QELBA_SOURCE_DIR) + "/tests/support/private-cupsd.sh"; }

// libcups keeps the server it found: make it look again.
void UseServer(const std::string& server) {
  setenv("CUPS_SERVER", server.c_str(), 1);
  // Both variables can name a default printer, and one inherited from the user's environment would
  // not exist on this scheduler.
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  cupsSetServer(nullptr);
}

}  // namespace

// root_ is built from dir_, which must therefore stay declared before it.
PrivateSpooler::PrivateSpooler() : root_(dir_.File("cups")) {
  // Started by root, the scheduler's filters run as user lp: they must
  // pass through the test's folder (nothing in it is listed to them).
  chmod(dir_.path().c_str(), 0711);
  int status = -1;
  const std::string said = Shell(Script() + " start " + root_ + " 2>&1", &status);
  ok_ = status == 0;
  if (!ok_) {
    // Not fatal, so the caller has to check ok(); the process is not pointed at the socket in this
    // case.
    ADD_FAILURE() << "the private print spooler did not start:\n" << said;
    return;
  }
  UseServer(root_ + "/cups.sock");
}

// Stops the scheduler while its folder still exists, since dir_ is destroyed after this body. The
// process is then pointed at a socket nobody serves, so later printing cannot fall back to the
// machine's own spooler.
PrivateSpooler::~PrivateSpooler() {
  Shell(Script() + " stop " + root_ + " 2>&1");
  PointAtNone(dir_.File("stopped.sock"));
}

void PrivateSpooler::PointAtNone(const std::string& socket_path) { UseServer(socket_path); }

std::string PrivateSpooler::Output(const std::string& queue) const { return root_ + "/out/" + queue; }

bool PrivateSpooler::WaitJob(int job) const {
  int status = -1;
  const std::string said = Shell(Script() + " wait " + root_ + " " + std::to_string(job) + " 2>&1", &status);
  if (status != 0) ADD_FAILURE() << "job " << job << ": " << said << ReadFile(root_ + "/log/error_log");
  return status == 0;
}

int PrivateSpooler::JobCopies(int job) const {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // cupsDoRequest frees the request, so only the response is deleted here. The connection goes to
  // the server set by UseServer; the host in the URI merely helps name the job.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  int copies = -1;
  if (response != nullptr) {
    if (ipp_attribute_t* a = ippFindAttribute(response, "copies", IPP_TAG_INTEGER)) copies = ippGetInteger(a, 0);
    ippDelete(response);
  }
  return copies;
}

int PrivateSpooler::JobCount() const {
  const std::string all = Shell("CUPS_SERVER=" + root_ + "/cups.sock lpstat -W all -o 2>/dev/null");
  int n = 0;
  // lpstat prints one line per job, so the newlines are the count; no output gives 0.
  for (char c : all) n += c == '\n';
  return n;
}

}  // namespace qelba::testing
