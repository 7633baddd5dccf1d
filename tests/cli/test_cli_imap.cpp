// quenbell-cli check and watch with IMAP accounts, through the real binary
// against Dovecot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "TestConfig.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace qnb::test {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

size_t Count(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

class CliImap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dove = new TDovecotServer({{"alice", "p@ss w"}, {"bob", "hunter2"}});
    dove->UseImap();
    dove->Start();
  }
  static void TearDownTestSuite() {
    delete dove;
    dove = nullptr;
  }
  void SetUp() override {
    dove->ClearMailbox("alice");
    dove->ClearMailbox("bob");
  }
  std::string Imap(const std::string& folder = "") const {
    return "imap://alice:p%40ss%20w@127.0.0.1:" + std::to_string(dove->ImapPort()) + folder;
  }
  std::string Pop3() const { return "pop3://bob:hunter2@127.0.0.1:" + std::to_string(dove->Port()); }
  TProcessResult Cli(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {QUENBELL_CLI_PATH, command, "--plugins", QUENBELL_PLUGIN_DIR});
    return RunProcess(args, {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
  }

  TTempConfigHome home;
  static TDovecotServer* dove;
};
TDovecotServer* CliImap::dove = nullptr;

TEST_F(CliImap, CheckTakesImapUrlsWithAPercentCodedFolder) {
  dove->AddMessage("alice", MakePayNimbusMail(21));
  auto r = Cli("check", {"--account", "Shop=" + Imap("/IN%42OX"), "--account", "Gone=" + Imap("/No%20Such")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  EXPECT_EQ(Count(lines, R"({"order":)"), 1u) << r.out;
  EXPECT_THAT(r.out, HasSubstr(PayNimbusOrderID(21)));
  EXPECT_THAT(r.out, HasSubstr(R"("log":"ltSingleTaskFailed","code":13,"caption":"Check Messages Error")"));
  EXPECT_THAT(r.out, HasSubstr(R"("account":"Gone")"));
}

TEST_F(CliImap, WatchAnnouncesMailDeliveredDuringIdleAndKeepsTheScheduleForPop3) {
  std::thread deliver([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    dove->AddMessage("alice", MakePayNimbusMail(22));
  });
  // POP3 every 1.2 s; the IMAP account only when told.
  auto r = Cli("watch", {"--seconds", "4", "--interval", "0.02", "--account", "Shop=" + Imap(), "--account",
                         "Other=" + Pop3()});
  deliver.join();
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  // The first run finds nothing; a later one finds the delivered order.
  size_t firstOrders = 0;
  while (firstOrders < lines.size() && lines[firstOrders].rfind(R"({"orders":)", 0) != 0) ++firstOrders;
  ASSERT_LT(firstOrders, lines.size());
  EXPECT_EQ(lines[firstOrders], R"({"orders":[]})");
  EXPECT_EQ(Count(lines, R"({"order":)"), 1u) << r.out;
  EXPECT_THAT(r.out, HasSubstr(PayNimbusOrderID(22)));
  // Runs for the IMAP account: the first, and the one its news started.
  EXPECT_EQ(Count(lines, R"("log":"ltSingleTaskBegin","code":11,"caption":"Begin","message":)"
                         R"("Begin to execute task \"Check for new payments on 127.0.0.1\"","task":0)"),
            2u)
      << r.out;
  // The POP3 account: the first run and at least one scheduled one.
  EXPECT_GE(Count(lines, R"("caption":"Begin","message":"Begin to execute task \"Check for new payments on )"
                         R"(127.0.0.1\"","task":1)"),
            2u)
      << r.out;
}

}  // namespace
}  // namespace qnb::test
