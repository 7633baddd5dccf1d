#pragma once
// What check and watch share: the account URLs, the interrupt handling and
// one check run with the real worker, printed as JSON lines as the worker's
// messages reach the main thread.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "history/OrderHistory.h"
#include "mailcheck/OrderMailUtils.h"

namespace qnb::cli {

// NAME=SCHEME://USER:PASS@HOST:PORT[/FOLDER] as a task with the given ID.
// Throws TUsageError.
TTaskData ParseAccountArg(const std::string& arg, int32_t id);

// SIGINT for the lifetime of the object: the first one is counted, a second
// one ends the process at once.
class TSigintGuard {
 public:
  TSigintGuard();
  ~TSigintGuard();
  static int Interrupts();

 private:
  struct sigaction old_ {};
};

struct TPosted {
  uint32_t message;
  intptr_t wParam, lParam;
};

// The CLI's message target: a queue the main thread waits on.
class TMessageQueue final : public TMessageTarget {
 public:
  void Post(uint32_t message, intptr_t wParam, intptr_t lParam) override;
  // Waits up to timeout for a message, then moves every queued one to the
  // end of into.
  bool TakeAll(std::deque<TPosted>& into, std::chrono::milliseconds timeout);
  bool Empty();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TPosted> queue_;
};

// Check runs in one process: the order list and the memory persist between
// runs, and every order is printed once.
class TCheckRunner {
 public:
  TCheckRunner(TParseGear& gear, TCliIo& io);
  ~TCheckRunner();

  std::string CAFile;
  int PipelineWindow = TGetMailThd::kDefaultPipelineWindow;

  // One run over tasks, printing its lines and the closing "orders" line.
  // stopWanted is asked while the run goes on; once true, the worker is
  // stopped. Returns false when the run was stopped.
  bool Run(const std::vector<TTaskData>& tasks, const std::function<bool()>& stopWanted);

  // Starts from the memory and the order list the last process left, and
  // keeps every new order before its line is printed. Call before Run.
  void UseHistory();

 private:
  struct TPrinter;
  TParseGear& gear_;
  TCliIo& io_;
  TTaskList taskList_;
  TOrderList orderList_;
  TMessageQueue queue_;
  std::unique_ptr<TPrinter> printer_;
  std::mutex errMutex_;
  std::unique_ptr<TOrderHistory> history_;
};

}  // namespace qnb::cli
