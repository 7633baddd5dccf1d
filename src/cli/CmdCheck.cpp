// quenbell-cli check: check runs with the real worker, printed as JSON lines as
// the worker's messages reach the main thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "mailcheck/OrderMailUtils.h"
#include "mailcheck/QnbGlobals.h"
#include "settings/QnbBase.h"
#include "settings/TextConv.h"
#include "settings/VrDiag.h"

namespace qnb::cli {

namespace {

struct TPosted {
  uint32_t message;
  intptr_t wParam, lParam;
};

// The CLI's message target: a queue the main thread waits on.
class TMessageQueue final : public TMessageTarget {
 public:
  void Post(uint32_t message, intptr_t wParam, intptr_t lParam) override {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wasEmpty = queue_.empty();
      queue_.push_back({message, wParam, lParam});
    }
    // The main thread waits only on an empty queue.
    if (wasEmpty) cv_.notify_one();
  }
  // Waits up to timeout for a message.
  bool Take(TPosted& m, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
    m = queue_.front();
    queue_.pop_front();
    return true;
  }
  bool Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TPosted> queue_;
};

std::atomic<int> gInterrupts{0};

extern "C" void OnSigint(int) {
  // A second interrupt ends the program at once.
  if (gInterrupts.fetch_add(1) >= 1) std::_Exit(130);
}

class TSigintGuard {
 public:
  TSigintGuard() {
    gInterrupts = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~TSigintGuard() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigitValue(s[i + 1])) >= 0 && (lo = HexDigitValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The URL schemes of --account: plain, TLS from the first byte, STLS.
struct TScheme {
  const char* prefix;
  TSecurity security;
  const char* defaultPort;
};
constexpr TScheme kSchemes[] = {
    {"pop3://", secNone, "110"}, {"pop3s://", secTls, "995"}, {"pop3+starttls://", secStartTls, "110"}};

// NAME=pop3://USER:PASS@HOST:PORT (or pop3s://, pop3+starttls://) as a task;
// host and port stay unchecked text.
TTaskData ParseAccountArg(const std::string& arg, int32_t id) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) throw TUsageError("--account needs NAME=pop3://USER:PASS@HOST:PORT");
  std::string url = arg.substr(eq + 1);
  const TScheme* scheme = nullptr;
  for (const auto& s : kSchemes)
    if (url.rfind(s.prefix, 0) == 0) scheme = &s;
  if (!scheme) throw TUsageError("--account URL must start with pop3://, pop3s:// or pop3+starttls://: " + url);
  url.erase(0, std::string(scheme->prefix).size());
  const auto at = url.rfind('@');
  if (at == std::string::npos) throw TUsageError("--account URL needs USER:PASS@HOST:PORT");
  const std::string userinfo = url.substr(0, at), hostport = url.substr(at + 1);
  const auto colon = userinfo.find(':');
  const auto pcolon = hostport.rfind(':');
  TTaskData t;
  t.ID = id;
  t.Account = arg.substr(0, eq);
  t.Username = PercentDecode(userinfo.substr(0, colon));
  t.Password = colon == std::string::npos ? std::string() : PercentDecode(userinfo.substr(colon + 1));
  t.Server = hostport.substr(0, pcolon);
  t.Port = pcolon == std::string::npos ? std::string(scheme->defaultPort) : hostport.substr(pcolon + 1);
  t.State = tsUnProcess;
  t.Security = scheme->security;
  return t;
}

const char* ProgressName(intptr_t w) {
  switch (w) {
    case rmsBegin: return "rmsBegin";
    case rmsWork: return "rmsWork";
    case rmsEnd: return "rmsEnd";
    default: return "?";
  }
}

// Prints each order of the list once per process, in list order. Orders join
// the list only at its end and every call prints all that joined, so the
// unprinted ones are the entries after the last printed one: the walk back
// from the end costs only the new orders.
class TOrderPrinter {
 public:
  void PrintNew(TOrderList& orders, std::ostream& out) {
    auto list = orders.Lock();
    size_t first = list->size();
    while (first > 0 && !Printed(*(*list)[first - 1])) --first;
    for (size_t i = first; i < list->size(); ++i) {
      const TOrderData& o = *(*list)[i];
      printed_[&o] = o.OrderID.str();
      out << TJsonObject().Raw("order", OrderJson(o)).Text() << "\n";
    }
  }

 private:
  // An address can be reused after a prune; the order ID tells them apart.
  bool Printed(const TOrderData& o) const {
    auto it = printed_.find(&o);
    return it != printed_.end() && it->second == o.OrderID.str();
  }
  std::unordered_map<const TOrderData*, std::string> printed_;
};

}  // namespace

int CmdCheck(const TArgs& argsIn, TCliIo& io) {
  TArgs args = argsIn;
  std::string pluginDir, repeatText;
  const bool hasPlugins = TakeOption(args, "--plugins", pluginDir);
  int repeat = 1;
  if (TakeOption(args, "--repeat", repeatText)) {
    int32_t v;
    if (!TryStrToInt(repeatText, v) || v < 1) throw TUsageError("--repeat needs a number of runs from 1");
    repeat = v;
  }
  // 0: one command at a time, as against a server without pipelining.
  int pipelineWindow = TGetMailThd::kDefaultPipelineWindow;
  std::string windowText;
  if (TakeOption(args, "--pipeline-window", windowText)) {
    int32_t v;
    if (!TryStrToInt(windowText, v) || v < 0)
      throw TUsageError("--pipeline-window needs a number of commands from 0");
    pipelineWindow = v;
  }
  std::string caFile;
  if (TakeOption(args, "--cafile", caFile) && !std::ifstream(caFile).good())
    throw TUsageError("--cafile: cannot read \"" + caFile + "\"");
  std::vector<TTaskData> adhoc;
  std::string accountArg;
  while (TakeOption(args, "--account", accountArg))
    adhoc.push_back(ParseAccountArg(accountArg, static_cast<int32_t>(adhoc.size())));
  if (!args.empty()) throw TUsageError("unexpected argument \"" + args[0] + "\"");

  TQnbProcessObjects objects;
  std::vector<TTaskData> tasks = adhoc;
  if (adhoc.empty())
    for (size_t i = 0; i < AppOption->AccountList.size(); ++i)
      tasks.push_back(TaskOfAccount(*AppOption->AccountList[i], static_cast<int32_t>(i)));

  auto gear = hasPlugins ? std::make_unique<TParseGear>(pluginDir) : std::make_unique<TParseGear>();
  TTaskList taskList;
  TOrderList orderList;
  TMessageQueue queue;
  TOrderPrinter printer;
  TSigintGuard sigint;

  for (int run = 0; run < repeat; ++run) {
    ClearList(taskList);
    for (const auto& t : tasks) taskList.Add(std::make_unique<TTaskData>(t));
    TGetMailThd worker(&queue, taskList, orderList, *gear);
    worker.CAFile = caFile;
    worker.PipelineWindow = pipelineWindow;
    worker.Start();
    bool stopped = false, finished = false;
    while (!finished) {
      if (gInterrupts > 0 && !stopped) {
        stopped = true;
        worker.Stop();
      }
      TPosted m;
      if (!queue.Take(m, std::chrono::milliseconds(50))) continue;
      if (m.message == WM_ORDWATCH_LOGNOTIFY) {
        // One record per notice: every record is queued right before its
        // notice, so the lines keep the worker's order against its orders.
        if (auto rec = FLogs->TakeFirst()) {
          io.out << TJsonObject()
                        .Str("log", LogTypeName(rec->LogCode))
                        .Int("code", rec->LogCode)
                        .Str("caption", rec->Reserved)
                        .Str("message", rec->LogMessage)
                        .Int("task", rec->TaskID)
                        .Str("account", rec->Account)
                        .Str("server", rec->Server)
                        .Str("port", rec->Port)
                        .Text()
                 << "\n";
          if (rec->LogCode == ltAllTaskFinished) finished = true;
        }
      } else if (m.message == WM_ORDWATCH_PROGRESS) {
        io.out << TJsonObject().Str("progress", ProgressName(m.wParam)).Int("value", m.lParam).Text() << "\n";
      } else if (m.message == WM_ADD_ORDER) {
        printer.PrintNew(orderList, io.out);
      }
      // Out as soon as the worker has nothing more queued: one write per
      // burst of records, not one per line. The short pause lets the next
      // burst gather instead of waking this thread for every record.
      if (queue.Empty()) {
        io.out.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    worker.WaitFor();
    // Messages posted before the last record may still wait in the queue.
    for (TPosted m; queue.Take(m, std::chrono::milliseconds(0));)
      if (m.message == WM_ADD_ORDER) printer.PrintNew(orderList, io.out);
    io.out.flush();
    std::string all = "[";
    {
      auto list = orderList.Lock();
      for (size_t i = 0; i < list->size(); ++i) all += (i ? "," : "") + OrderJson(*(*list)[i]);
    }
    io.out << TJsonObject().Raw("orders", all + "]").Text() << "\n";
    io.out.flush();
    if (stopped) break;
  }
  return EXIT_OK;
}

}  // namespace qnb::cli
