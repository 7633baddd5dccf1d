// IMAP accounts against Dovecot on loopback, three figures:
//  1. the first check of a large IMAP folder (QUENBELL_BENCH_IMAP_MAILS,
//     default 50,000 mails, every tenth a PayNimbus payment) against the
//     pipelined POP3 check of the same mails: seconds each and the ratio, best
//     of QUENBELL_BENCH_ROUNDS (default 3);
//  2. delivery of a payment to the "order" line of `quenbell-cli watch`
//     (IDLE): median and worst of 20 deliveries;
//  3. CPU used by `quenbell-cli watch` holding three IMAP accounts in IDLE
//     over 60 s (QUENBELL_BENCH_IDLE_SECONDS), as a share of one core.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestConfig.h"
#include "mailcheck/OrderMailUtils.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/TempDir.h"
#include "worker/WorkerHarness.h"

extern char** environ;

namespace {

using namespace qnb;
using namespace qnb::test;
using TClock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string OrdinaryMail(int i) {
  std::string n = std::to_string(i);
  return "Return-Path: <news@shop.example.com>\r\n"
         "From: Shop News <news@shop.example.com>\r\n"
         "To: seller@example.com\r\n"
         "Subject: =?UTF-8?Q?Newsletter_" + n + "?=\r\n"
         "Date: Mon, 4 Mar 2024 10:00:00 +0000\r\n"
         "Message-ID: <news-" + n + "@shop.example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "\r\n"
         "Issue " + n + ": what is new this week.\r\n";
}

class TDrainingTarget final : public TMessageTarget {
 public:
  explicit TDrainingTarget(TLogList& logs) : logs_(logs) {}
  void Post(uint32_t message, intptr_t, intptr_t) override {
    if (message != WM_ORDWATCH_LOGNOTIFY) return;
    auto rec = logs_.TakeFirst();
    if (!rec) return;
    if (rec->LogCode == ltConnecting) begin = TClock::now();
    if (rec->LogCode == ltQuit) end = TClock::now();
    if (rec->LogCode == ltHeaderError || rec->LogCode == ltReceiveError || rec->LogCode == ltSingleTaskFailed)
      ++failures;
  }
  TLogList& logs_;
  TClock::time_point begin, end;
  long failures = 0;
};

struct TResult {
  double seconds = 0;
  int orders = 0;
  long failures = 0;
};

TResult CheckOnce(TParseGear& gear, TProtocol protocol, int port) {
  TTaskList tasks;
  TOrderList orders;
  TLogList logs;
  TUidlList uids;
  TTaskData t = qnb::test::Task(0, {"Bench", "127.0.0.1", std::to_string(port), "big", "bench"});
  t.Protocol = protocol;
  tasks.Add(std::make_unique<TTaskData>(t));
  TDrainingTarget target(logs);
  TGetMailThd worker(&target, tasks, orders, gear, &logs, &uids);
  worker.Start();
  worker.WaitFor();
  return {std::chrono::duration<double>(target.end - target.begin).count(), worker.TotalOrder.load(),
          target.failures};
}

// quenbell-cli watch as a child with its standard output on a pipe.
class TWatchProcess {
 public:
  explicit TWatchProcess(const std::vector<std::string>& accounts, const std::string& configHome) {
    std::vector<std::string> args = {QUENBELL_CLI_PATH, "watch", "--plugins", QUENBELL_PLUGIN_DIR};
    for (const auto& a : accounts) {
      args.push_back("--account");
      args.push_back(a);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + configHome);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    fd_ = p[0];
  }
  ~TWatchProcess() {
    kill(pid_, SIGINT);
    int status;
    waitpid(pid_, &status, 0);
    close(fd_);
  }
  // The next line holding needle; false after timeoutMs.
  bool WaitLine(const std::string& needle, int timeoutMs) {
    const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // CPU seconds (user + system) of the child so far.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) {
        stime = std::atol(f.c_str());
        break;
      }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace

int main() {
  const int mails = EnvInt("QUENBELL_BENCH_IMAP_MAILS", 50000);
  const int idleSeconds = EnvInt("QUENBELL_BENCH_IDLE_SECONDS", 60);
  TTempDir dir;
  std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
  TTempConfigHome home;
  std::vector<TDovecotUser> users = {{"big", "bench"}, {"live", "bench"}};
  for (int i = 1; i <= 3; ++i) users.push_back({"idle" + std::to_string(i), "bench"});
  TDovecotServer dove(users);
  dove.UseImap();
  const auto t0 = TClock::now();
  for (int i = 1; i <= mails; ++i) dove.AddMessage("big", i % 10 == 0 ? MakePayNimbusMail(i) : OrdinaryMail(i));
  dove.Start();
  std::printf("mailbox of %d mails written in %.1f s\n", mails, std::chrono::duration<double>(TClock::now() - t0).count());

  // 1. First check, IMAP against pipelined POP3. Dovecot builds its index and
  // caches on the first access of each protocol: that is its cost, not ours.
  TParseGear gear(QUENBELL_PLUGIN_DIR);
  CheckOnce(gear, protoPop3, dove.Port());
  CheckOnce(gear, protoImap, dove.ImapPort());
  std::printf("%-6s %9s %10s %7s\n", "proto", "seconds", "mails/s", "orders");
  double best[2] = {1e9, 1e9};
  const int rounds = std::max(1, EnvInt("QUENBELL_BENCH_ROUNDS", 3));
  for (int round = 0; round < rounds; ++round)
    for (TProtocol p : {protoPop3, protoImap}) {
      TResult r = CheckOnce(gear, p, p == protoImap ? dove.ImapPort() : dove.Port());
      best[p] = std::min(best[p], r.seconds);
      std::printf("%-6s %9.2f %10.0f %7d%s\n", ProtocolName(p), r.seconds, mails / r.seconds, r.orders,
                  r.failures ? "  (failures reported!)" : "");
      std::fflush(stdout);
    }
  std::printf("first check of %d mails, best of %d: IMAP %.2f s, pipelined POP3 %.2f s, ratio IMAP/POP3 %.2f\n",
              mails, rounds, best[protoImap], best[protoPop3], best[protoImap] / best[protoPop3]);
  std::fflush(stdout);

  // 2. Delivery to the "order" line of quenbell-cli watch.
  {
    const std::string url = "Live=imap://live:bench@127.0.0.1:" + std::to_string(dove.ImapPort());
    TWatchProcess watch({url}, home.ConfigHome().string());
    if (!watch.WaitLine("{\"orders\":", 20000)) {
      std::printf("watch did not finish its first run\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the watch is in IDLE
    std::vector<double> ms;
    for (int i = 1; i <= 20; ++i) {
      const auto sent = TClock::now();
      dove.AddMessage("live", MakePayNimbusMail(900000 + i));
      if (!watch.WaitLine(PayNimbusOrderID(900000 + i), 10000)) {
        std::printf("delivery %d: no order line within 10 s\n", i);
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
      watch.WaitLine("{\"orders\":", 10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("delivery to \"order\" line over IDLE, 20 mails: median %.0f ms, worst %.0f ms, best %.0f ms\n",
                (sorted[9] + sorted[10]) / 2, sorted.back(), sorted.front());
  }

  // 3. Three accounts in IDLE: CPU of the whole CLI process.
  {
    std::vector<std::string> accounts;
    for (int i = 1; i <= 3; ++i)
      accounts.push_back("Idle" + std::to_string(i) + "=imap://idle" + std::to_string(i) + ":bench@127.0.0.1:" +
                         std::to_string(dove.ImapPort()));
    TWatchProcess watch(accounts, home.ConfigHome().string());
    if (!watch.WaitLine("{\"orders\":", 20000)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = watch.CpuSeconds();
    const auto start = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu = watch.CpuSeconds() - before;
    const double wall = std::chrono::duration<double>(TClock::now() - start).count();
    std::printf("three IMAP accounts in IDLE for %.0f s: %.3f s CPU, %.3f%% of one core\n", wall, cpu,
                100.0 * cpu / wall);
  }
  return 0;
}
