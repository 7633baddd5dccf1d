// quenbell-cli check through the real binary against Dovecot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "TestConfig.h"
#include "settings/QnbBase.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace qnb::test {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& needle, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return i;
  return std::string::npos;
}

class CliCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dove = new TDovecotServer(std::vector<TDovecotUser>{{"alice", "p@ss%w rd"}});
    dove->Start();
  }
  static void TearDownTestSuite() {
    delete dove;
    dove = nullptr;
  }
  void SetUp() override { dove->ClearMailbox("alice"); }
  std::string Url() const { return "pop3://alice:p%40ss%25w%20rd@127.0.0.1:" + std::to_string(dove->Port()); }
  TProcessResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), {QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR});
    return RunProcess(args, {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
  }

  TTempConfigHome home;
  static TDovecotServer* dove;
};
TDovecotServer* CliCheck::dove = nullptr;

TEST_F(CliCheck, AdHocAccountPrintsRecordsProgressAndOrders) {
  dove->AddMessage("alice", "Subject: hi\r\n\r\nnot a payment\r\n");
  dove->AddMessage("alice", MakePayNimbusMail(11));
  auto r = Check({"--account", "Shop=" + Url(), "--repeat", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  const std::string port = std::to_string(dove->Port());
  EXPECT_EQ(lines[0], R"({"log":"ltSingleTaskBegin","code":11,"caption":"Begin","message":"Begin to execute task )"
                      R"(\"Check for new payments on 127.0.0.1\"","task":0,"account":"Shop","server":"127.0.0.1",)"
                      R"("port":")" + port + R"("})");
  size_t begin = IndexOf(lines, R"({"progress":"rmsBegin","value":2})");
  size_t order = IndexOf(lines, R"({"order":{)");
  size_t end1 = IndexOf(lines, R"("log":"ltAllTaskFinished","code":14,"caption":"1")");
  size_t all1 = IndexOf(lines, R"({"orders":[{)");
  ASSERT_NE(begin, std::string::npos) << r.out;
  ASSERT_NE(order, std::string::npos) << r.out;
  EXPECT_LT(begin, order);
  EXPECT_LT(order, end1);
  EXPECT_EQ(all1, end1 + 1);
  EXPECT_THAT(lines[order], HasSubstr(R"("OrderID":")" + PayNimbusOrderID(11) + "\""));
  EXPECT_THAT(lines[order], HasSubstr(R"("FromAccount":"Shop")"));
  // The second run finds everything handled; the order is not printed again
  // but stays in the list.
  EXPECT_NE(IndexOf(lines, R"({"progress":"rmsBegin","value":0})", all1), std::string::npos);
  EXPECT_EQ(IndexOf(lines, R"({"order":{)", all1), std::string::npos);
  EXPECT_THAT(lines.back(), HasSubstr(PayNimbusOrderID(11)));
  EXPECT_THAT(lines.back(), HasSubstr(R"({"orders":[{)"));
}

TEST_F(CliCheck, StoredAccountsWhenNoneIsGiven) {
  dove->AddMessage("alice", MakePayNimbusMail(12));
  TOptions o;  // stored into the fixture's temporary home
  o.AccountList.push_back(std::make_unique<TMailAccount>(
      TMailAccount{"Stored", "127.0.0.1", std::to_string(dove->Port()), "alice", "p@ss%w rd", true}));
  o.StoreOptions();
  auto r = Check({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("account":"Stored")"));
  EXPECT_THAT(r.out, HasSubstr(PayNimbusOrderID(12)));
}

TEST_F(CliCheck, BadAccountUrlIsAUsageError) {
  for (const char* bad : {"NoEquals", "A=ftp://u:p@h:1", "A=pop3://no-at-sign"}) {
    auto r = Check({"--account", bad});
    EXPECT_EQ(r.status, 2) << bad;
  }
  EXPECT_EQ(Check({"--repeat", "0"}).status, 2);
}

// The first SIGINT stops the run through the worker; the process still ends
// the run normally and exits 0.
TEST_F(CliCheck, InterruptStopsTheRun) {
  for (int i = 0; i < 400; ++i) dove->AddMessage("alice", MakePayNimbusMail(2000 + i));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args{QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR, "--account",
                                "Shop=" + Url()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("XDG_CONFIG_HOME", home.ConfigHome().c_str(), 1);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  bool sent = false;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, size_t(n));
    if (!sent && text.find(R"({"order":{)") != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  auto lines = Lines(text);
  size_t stop = IndexOf(lines, R"("log":"ltStopManually","code":24,"caption":"Stop","message":"Stopped by manual")");
  size_t end = IndexOf(lines, R"("log":"ltAllTaskFinished")");
  ASSERT_NE(stop, std::string::npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  EXPECT_LT(stop, end);
  EXPECT_EQ(lines.back().rfind(R"({"orders":[)", 0), 0u);
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 400 * 8);  // far from all 400 mails
}

}  // namespace
}  // namespace qnb::test
