// quenbell-cli check: check runs with the real worker, printed as JSON lines as
// the worker's messages reach the main thread.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "cli/CheckRun.h"
#include "cli/Cli.h"
#include "cli/Json.h"
#include "history/OrderHistory.h"
#include "mailcheck/OrderMailUtils.h"
#include "mailcheck/QnbGlobals.h"
#include "settings/QnbBase.h"
#include "settings/TextConv.h"
#include "settings/VrDiag.h"

namespace qnb::cli {

namespace {

std::atomic<int> gInterrupts{0};

extern "C" void OnSigint(int) {
  // A second interrupt ends the program at once.
  if (gInterrupts.fetch_add(1) >= 1) std::_Exit(130);
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigitValue(s[i + 1])) >= 0 &&
        (lo = HexDigitValue(s[i + 2])) >= 0) {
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
  TProtocol protocol;
};
constexpr TScheme kSchemes[] = {{"pop3://", secNone, "110", protoPop3},
                                {"pop3s://", secTls, "995", protoPop3},
                                {"pop3+starttls://", secStartTls, "110", protoPop3},
                                {"imap://", secNone, "143", protoImap},
                                {"imaps://", secTls, "993", protoImap},
                                {"imap+starttls://", secStartTls, "143", protoImap}};

}  // namespace

TSigintGuard::TSigintGuard() {
  gInterrupts = 0;
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_);
}

TSigintGuard::~TSigintGuard() { sigaction(SIGINT, &old_, nullptr); }

int TSigintGuard::Interrupts() { return gInterrupts.load(); }

void TMessageQueue::Post(uint32_t message, intptr_t wParam, intptr_t lParam) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back({message, wParam, lParam});
  }
  // The main thread waits only on an empty queue.
  if (wasEmpty) cv_.notify_one();
}

bool TMessageQueue::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty();
}

bool TMessageQueue::TakeAll(std::deque<TPosted>& into, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
  if (into.empty()) {
    into.swap(queue_);
  } else {
    into.insert(into.end(), queue_.begin(), queue_.end());
    queue_.clear();
  }
  return true;
}

// NAME=pop3://USER:PASS@HOST:PORT (or pop3s://, pop3+starttls://, imap://,
// imaps://, imap+starttls:// with /FOLDER) as a task; host and port stay
// unchecked text.
TTaskData ParseAccountArg(const std::string& arg, int32_t id) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) throw TUsageError("--account needs NAME=pop3://USER:PASS@HOST:PORT");
  std::string url = arg.substr(eq + 1);
  const TScheme* scheme = nullptr;
  for (const auto& s : kSchemes)
    if (url.rfind(s.prefix, 0) == 0) scheme = &s;
  if (!scheme)
    throw TUsageError(
        "--account URL must start with pop3://, pop3s://, pop3+starttls://, imap://, imaps:// or "
        "imap+starttls://: " +
        url);
  url.erase(0, std::string(scheme->prefix).size());
  std::string folder = kDefaultFolder;
  if (scheme->protocol == protoImap) {
    // The folder follows the first slash after the host; a user name or
    // password with a slash is percent-coded.
    const auto atHost = url.rfind('@');
    const auto slash = url.find('/', atHost == std::string::npos ? 0 : atHost);
    if (slash != std::string::npos) {
      const std::string f = PercentDecode(url.substr(slash + 1));
      if (!f.empty()) folder = f;
      url.erase(slash);
    }
  }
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
  t.Protocol = scheme->protocol;
  t.Folder = folder;
  return t;
}

namespace {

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
  // upTo: the last order to print (nullptr: all); the ones after it joined
  // the list later and may not be kept yet. When it has left the list, the
  // orders wait for the next call.
  void PrintNew(TOrderList& orders, std::string& out, const TOrderData* upTo = nullptr) {
    auto list = orders.Read();
    size_t end = list->size();
    if (upTo) {
      while (end > 0 && (*list)[end - 1].get() != upTo) --end;
      if (end == 0) return;
    }
    size_t first = end;
    while (first > 0 && !Printed(*(*list)[first - 1])) --first;
    for (size_t i = first; i < end; ++i) {
      const TOrderData& o = *(*list)[i];
      TPrinted& p = printed_[&o];
      p.key = Key(o);
      p.json = OrderJson(o);
      out += TJsonObject().Raw("order", p.json).Text();
      out += '\n';
    }
  }

  // The order's JSON as printed, made again only when the order is not the
  // one printed (the run's closing line repeats every order).
  void WriteJson(const TOrderData& o, std::ostream& out) const {
    if (const std::string* json = PrintedJson(o)) out.write(json->data(), static_cast<std::streamsize>(json->size()));
    else out << OrderJson(o);
  }

 private:
  struct TPrinted {
    std::string key;
    std::string json;  // empty for an order marked printed
  };
  // What was printed for this very order (nullptr: not printed).
  const TPrinted* PrintedAs(const TOrderData& o) const {
    auto it = printed_.find(&o);
    return it != printed_.end() && IsKeyOf(it->second.key, o) ? &it->second : nullptr;
  }
  const std::string* PrintedJson(const TOrderData& o) const {
    const TPrinted* p = PrintedAs(o);
    return p && !p->json.empty() ? &p->json : nullptr;
  }
  bool Printed(const TOrderData& o) const { return PrintedAs(o) != nullptr; }
  // An address can be reused after a prune, even by an order of the same ID
  // (its mail was delivered again): the mail's UID tells them apart too. In
  // this process nothing else of an order changes once it is on the list.
  static std::string Key(const TOrderData& o) { return o.UID + '\n' + o.OrderID.str(); }
  // Key(o) == key, compared in place: this runs for every order of a run.
  static bool IsKeyOf(const std::string& key, const TOrderData& o) {
    const std::string& id = o.OrderID.str();
    return key.size() == o.UID.size() + 1 + id.size() && key.compare(0, o.UID.size(), o.UID) == 0 &&
           key[o.UID.size()] == '\n' && key.compare(o.UID.size() + 1, id.size(), id) == 0;
  }
  std::unordered_map<const TOrderData*, TPrinted> printed_;

 public:
  // Orders already on the list count as printed (restored ones were printed
  // by the process that found them).
  void MarkPrinted(TOrderList& orders) {
    auto list = orders.Read();
    for (const auto& o : *list) printed_[o.get()] = {Key(*o), std::string()};
  }
};

// The status records in queue order, one per notice. They are taken over from
// the shared queue all at once, so that a main thread that fell behind (while
// it waits for the history, say) catches up in linear time.
class TLogFeed {
 public:
  std::unique_ptr<TLogRec> Next() {
    if (taken_.empty()) {
      auto logs = FLogs->Lock();
      for (auto& r : *logs) taken_.push_back(std::move(r));
      logs->clear();
    }
    if (taken_.empty()) return nullptr;
    std::unique_ptr<TLogRec> rec = std::move(taken_.front());
    taken_.pop_front();
    return rec;
  }

 private:
  std::deque<std::unique_ptr<TLogRec>> taken_;
};

// The line of a status record, with its newline, into out (emptied first):
// the same members as TJsonObject would give, built in one buffer.
void AppendNumber(std::string& out, int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendLogLine(std::string& out, const TLogRec& rec) {
  out.clear();
  out += "{\"log\":";
  AppendJsonString(out, LogTypeName(rec.LogCode));
  out += ",\"code\":";
  AppendNumber(out, rec.LogCode);
  out += ",\"caption\":";
  AppendJsonString(out, rec.Reserved);
  out += ",\"message\":";
  AppendJsonString(out, rec.LogMessage);
  out += ",\"task\":";
  AppendNumber(out, rec.TaskID);
  out += ",\"account\":";
  AppendJsonString(out, rec.Account);
  out += ",\"server\":";
  AppendJsonString(out, rec.Server);
  out += ",\"port\":";
  AppendJsonString(out, rec.Port);
  out += "}\n";
}

// The line of a progress notice, as TJsonObject would give it.
void AppendProgressLine(std::string& out, const char* name, intptr_t value) {
  out.clear();
  out += "{\"progress\":";
  AppendJsonString(out, name);
  out += ",\"value\":";
  AppendNumber(out, value);
  out += "}\n";
}

}  // namespace


struct TCheckRunner::TPrinter {
  TOrderPrinter printer;
  TLogFeed feed;
};

TCheckRunner::TCheckRunner(TParseGear& gear, TCliIo& io)
    : gear_(gear), io_(io), printer_(std::make_unique<TPrinter>()) {}

TCheckRunner::~TCheckRunner() = default;

void TCheckRunner::UseHistory() {
  history_ = std::make_unique<TOrderHistory>();
  history_->OnProblem = [this](const std::string& m) {
    std::lock_guard<std::mutex> lock(errMutex_);
    io_.err << "quenbell-cli: " << m << "\n";
    io_.err.flush();
  };
  history_->OpenAndRestore(orderList_, *OldUIDs);
  printer_->printer.MarkPrinted(orderList_);
}

bool TCheckRunner::Run(const std::vector<TTaskData>& tasks, const std::function<bool()>& stopWanted) {
  ClearList(taskList_);
  for (const auto& t : tasks) taskList_.Add(std::make_unique<TTaskData>(t));
  TGetMailThd worker(&queue_, taskList_, orderList_, gear_);
  worker.CAFile = CAFile;
  worker.PipelineWindow = PipelineWindow;
  worker.Store = history_.get();
  worker.Start();
  bool stopped = false, finished = false;
  // The lines of a burst go out together. With the history, an order's line
  // goes out only once the order is in the file, and every line after it
  // waits with it, so that the lines keep their order; such lines wait up to
  // kHoldOrders, so that the history stores the orders of that time in one
  // transaction rather than one each.
  constexpr auto kHoldOrders = std::chrono::milliseconds(20);
  constexpr size_t kHoldBytes = 1 << 20;
  std::string pending;
  bool ordersPending = false;
  auto pendingSince = std::chrono::steady_clock::now();
  auto release = [&] {
    if (ordersPending) history_->Flush();
    ordersPending = false;
    io_.out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    io_.out.flush();
    pending.clear();
  };
  std::string line;  // reused: a record line costs no allocation of its own
  std::deque<TPosted> posted;
  while (!finished) {
    if (!stopped && stopWanted()) {
      stopped = true;
      worker.Stop();
    }
    // All that is queued is taken at once: one lock for a burst, not one
    // per message.
    if (posted.empty()) {
      auto wait = std::chrono::milliseconds(50);
      if (ordersPending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            pendingSince + kHoldOrders - std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
      }
      if (!queue_.TakeAll(posted, wait)) {
        // A lull: what waits goes out now.
        if (!pending.empty()) release();
        continue;
      }
    }
    const TPosted m = posted.front();
    posted.pop_front();
    if (m.message == WM_ORDWATCH_LOGNOTIFY) {
      // One record per notice: every record is queued right before its
      // notice, so the lines keep the worker's order against its orders.
      if (auto rec = printer_->feed.Next()) {
        AppendLogLine(line, *rec);
        pending += line;
        if (rec->LogCode == ltAllTaskFinished) finished = true;
      }
    } else if (m.message == WM_ORDWATCH_PROGRESS) {
      AppendProgressLine(line, ProgressName(m.wParam), m.lParam);
      pending += line;
    } else if (m.message == WM_ADD_ORDER) {
      // The orders on the list now have been handed to the history, and are
      // kept once Flush returns; orders that join meanwhile wait for the next
      // notice.
      const TOrderData* upTo = nullptr;
      if (history_) {
        auto list = orderList_.Read();
        upTo = list->empty() ? nullptr : list->back().get();
      }
      if (upTo || !history_) {
        const size_t before = pending.size();
        printer_->printer.PrintNew(orderList_, pending, upTo);
        if (history_ && pending.size() != before && !ordersPending) {
          ordersPending = true;
          pendingSince = std::chrono::steady_clock::now();
        }
      }
    }
    if (pending.size() >= kHoldBytes) release();
    // Out as soon as the worker has nothing more queued: one write per
    // burst of records, not one per line. The short pause lets the next
    // burst gather instead of waking this thread for every record.
    if (posted.empty() && queue_.Empty()) {
      if (!ordersPending || std::chrono::steady_clock::now() - pendingSince >= kHoldOrders) release();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.WaitFor();
  // Every order has been handed to the history by now: after this Flush all
  // are kept, those still to be printed too.
  if (history_) history_->Flush();
  // Messages posted before the last record may still wait in the queue.
  queue_.TakeAll(posted, std::chrono::milliseconds(0));
  for (const TPosted& m : posted)
    if (m.message == WM_ADD_ORDER) printer_->printer.PrintNew(orderList_, pending);
  release();
  // The closing line {"orders":[...]} goes out piece by piece: with many
  // orders it is large, and built whole it would be copied several times.
  io_.out << "{\"orders\":[";
  {
    auto list = orderList_.Read();
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) io_.out << ',';
      printer_->printer.WriteJson(*(*list)[i], io_.out);
    }
  }
  io_.out << "]}\n";
  io_.out.flush();
  return !stopped;
}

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
  const bool noHistory = TakeFlag(args, "--no-history");
  if (!args.empty()) throw TUsageError("unexpected argument \"" + args[0] + "\"");

  // The analyzer helper first: it starts and loads its plug-ins while the
  // settings are read and the connection is made.
  auto gear = hasPlugins ? std::make_unique<TParseGear>(pluginDir) : std::make_unique<TParseGear>();
  // A check never opens the mail client.
  TQnbProcessObjects objects(false);
  std::vector<TTaskData> tasks = adhoc;
  if (adhoc.empty())
    for (size_t i = 0; i < AppOption->AccountList.size(); ++i)
      tasks.push_back(TaskOfAccount(*AppOption->AccountList[i], static_cast<int32_t>(i)));

  TSigintGuard sigint;
  TCheckRunner runner(*gear, io);
  runner.CAFile = caFile;
  runner.PipelineWindow = pipelineWindow;
  if (!noHistory && AppOption->bRememberPayments) runner.UseHistory();
  for (int run = 0; run < repeat; ++run)
    if (!runner.Run(tasks, [] { return TSigintGuard::Interrupts() > 0; })) break;
  return EXIT_OK;
}

}  // namespace qnb::cli
