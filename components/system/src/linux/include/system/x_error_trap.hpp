// X errors of one connection, caught instead of ending the process.
//
// Xlib reports protocol errors and lost connections to one process-wide
// handler each, whose defaults end the process, and the toolkit of the main
// thread has handlers of its own. The program installs its handlers once
// and keeps them: while an XErrorTrap lives, the errors of its display are
// recorded in it, whatever thread receives them; errors of other displays
// go on to the handlers that were installed before. Traps of one display
// nest: an error goes to the innermost one set before its request was sent.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace velmor::system {

// What happens when the connection of a trapped display is lost.
enum class ConnectionLoss {
  EndsProcess,  // as without a trap: the handler installed before decides
  Recorded,     // lost() turns true and the process goes on
};

struct XErrorRecord {
  int code = 0;
  XID resource = 0;
  std::string text;  // Xlib's description of the code
};

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display, ConnectionLoss loss = ConnectionLoss::EndsProcess);
  // Waits for the answers of every request sent so far (unless the
  // connection is lost), so their errors are caught here, then lets go.
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the answers of every request sent so far and tells whether
  // any of them failed since the trap was set or last cleared.
  bool failed();
  // The error code of the first failure (0 when none).
  int error_code() const;
  // Forgets the failures recorded so far.
  void clear();
  // The failures recorded so far, oldest first, forgotten by the trap.
  std::vector<XErrorRecord> take_errors();
  // Whether the connection was lost (with ConnectionLoss::Recorded).
  bool lost() const;

  // Installs the program's handlers now. The first trap does it anyway; the
  // main thread calls it once its toolkit is up, so that the toolkit's own
  // error traps save and restore these handlers rather than the ones
  // before.
  static void install_handlers();

 private:
  friend struct XErrorRouter;
  Display* display_;
  ConnectionLoss loss_;
  // The serial of the first request sent while the trap lives.
  unsigned long first_request_;
  XErrorTrap* outer_ = nullptr;
  // Written by the handler and read by the trap's owner: both under the
  // router's lock.
  std::vector<XErrorRecord> errors_;
  bool lost_ = false;
};

}  // namespace velmor::system
