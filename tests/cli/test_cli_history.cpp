// The order history through the real quenbell-cli against Dovecot: separate
// processes over one changing mailbox, one of them killed mid-check, and what
// history list, export and totals then say.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "TestConfig.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace qnb::test {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) r.push_back(json::parse(l));
  return r;
}

// The order IDs of the "order" lines, and those of the last "orders" line.
struct TCheckOutput {
  std::vector<std::string> announced, listed;
};
TCheckOutput Parse(const std::string& out) {
  TCheckOutput r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    // A killed process may leave its last line unfinished.
    const json j = json::parse(l, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.contains("order")) r.announced.push_back(j["order"]["OrderID"]);
    if (j.contains("orders")) {
      r.listed.clear();
      for (const auto& o : j["orders"]) r.listed.push_back(o["OrderID"]);
    }
  }
  return r;
}

TPayNimbusOrder OrderOn(int seq, const std::string& day, int64_t unit) {
  TPayNimbusOrder o;
  o.bodyDate = day + " 10:00:00";
  o.unitPrice = unit;
  o.quantity = 1;
  return PayNimbusOrderFor(seq, o);
}

class CliHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dove = new TDovecotServer(std::vector<TDovecotUser>{{"alice", "secret"}});
    dove->Start();
  }
  static void TearDownTestSuite() {
    delete dove;
    dove = nullptr;
  }
  void SetUp() override { dove->ClearMailbox("alice"); }
  std::string Account() const { return "Shop=pop3://alice:secret@127.0.0.1:" + std::to_string(dove->Port()); }
  TProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUENBELL_CLI_PATH);
    return RunProcess(args, {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string(),
                                 "XDG_DATA_HOME=" + home.DataHome().string()});
  }
  TCheckOutput Check(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"check", "--plugins", QUENBELL_PLUGIN_DIR, "--account", Account()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Parse(r.out);
  }

  TTempConfigHome home;
  static TDovecotServer* dove;
};
TDovecotServer* CliHistory::dove = nullptr;

TEST_F(CliHistory, SeparateProcessesOverAChangingMailbox) {
  dove->AddMessage("alice", "Subject: hello\r\n\r\nnot a payment\r\n");
  const TPayNimbusOrder o1 = OrderOn(1, "2026-12-08", 499000), o2 = OrderOn(2, "2026-12-09", 100000),
                        o3 = OrderOn(3, "2026-12-09", 250000), o4 = OrderOn(4, "2026-11-30", 349000);
  const auto m1 = dove->AddMessage("alice", MakePayNimbusMail(1, o1));
  dove->AddMessage("alice", MakePayNimbusMail(2, o2));
  dove->AddMessage("alice", MakePayNimbusMail(3, o3));

  auto first = Check();
  EXPECT_THAT(first.announced, ElementsAre(o1.orderID, o2.orderID, o3.orderID));
  // A new process: nothing examined or announced again, the list restored.
  auto second = Check();
  EXPECT_TRUE(second.announced.empty());
  EXPECT_THAT(second.listed, ElementsAre(o1.orderID, o2.orderID, o3.orderID));
  // A payment arrives, another mail leaves the server.
  // Dovecot has moved the mail from new/ to cur/ and added flags to its name.
  int removed = 0;
  const std::string base = m1.filename().string();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dove->MaildirOf("alice")))
    if (e.path().filename().string().rfind(base, 0) == 0) removed += std::filesystem::remove(e.path());
  ASSERT_EQ(removed, 1);
  dove->AddMessage("alice", MakePayNimbusMail(4, o4));
  auto third = Check();
  EXPECT_THAT(third.announced, ElementsAre(o4.orderID));
  EXPECT_THAT(third.listed, ElementsAre(o2.orderID, o3.orderID, o4.orderID));
  // Without the history: the base behaviour, and nothing stored.
  auto plain = Check({"--no-history"});
  EXPECT_THAT(plain.announced, ElementsAre(o2.orderID, o3.orderID, o4.orderID));

  auto list = Cli({"history", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto rows = JsonLines(list.out);
  ASSERT_EQ(rows.size(), 4u) << list.out;
  // By purchase date: o4 (11-30), o1 (12-08), o2 and o3 (12-09, by when seen).
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["order"]["OrderID"]);
  EXPECT_THAT(ids, ElementsAre(o4.orderID, o1.orderID, o2.orderID, o3.orderID));
  EXPECT_EQ(rows[1]["order"]["OnServer"], false);
  EXPECT_EQ(rows[0]["order"]["OnServer"], true);
  EXPECT_EQ(rows[0]["order"]["Amount"], "34.9000");
  EXPECT_EQ(rows[0]["order"]["Email"], o4.email);
  EXPECT_EQ(rows[0]["order"]["FromAccount"], "Shop");
  EXPECT_EQ(rows[0]["order"]["PurchaseDate_text"], "2026-11-30 10:00:00");
  EXPECT_TRUE(rows[0]["order"]["SeenAt"].is_number());
  EXPECT_LE(rows[2]["order"]["SeenAt"].get<double>(), rows[3]["order"]["SeenAt"].get<double>());

  auto day = Cli({"history", "list", "--from", "2026-12-09", "--to", "2026-12-09"});
  EXPECT_EQ(JsonLines(day.out).size(), 2u) << day.out;
  auto found = Cli({"history", "list", "--search", o2.email});
  ASSERT_EQ(JsonLines(found.out).size(), 1u) << found.out;
  EXPECT_EQ(Cli({"history", "list", "--account", "Nobody"}).out, "");

  auto totals = Cli({"history", "totals"});
  ASSERT_EQ(totals.status, 0) << totals.err;
  EXPECT_EQ(totals.out,
            "{\"period\":\"2026-11-30\",\"currency\":\"EUR\",\"count\":1,\"amount\":\"34.9000\"}\n"
            "{\"period\":\"2026-12-08\",\"currency\":\"EUR\",\"count\":1,\"amount\":\"49.9000\"}\n"
            "{\"period\":\"2026-12-09\",\"currency\":\"EUR\",\"count\":2,\"amount\":\"35.0000\"}\n");
  auto months = Cli({"history", "totals", "--by", "month", "--from", "2026-12-01"});
  EXPECT_EQ(months.out, "{\"period\":\"2026-12\",\"currency\":\"EUR\",\"count\":3,\"amount\":\"84.9000\"}\n");

  TTempDir out;
  const std::string file = (out.Path() / "sales.json").string();
  auto exported = Cli({"history", "export", "--format", "json", "--output", file});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const json all = json::parse(ReadFile(file));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], rows[1]["order"]);
  auto csv = Cli({"history", "export", "--format", "csv", "--to", "2026-12-08"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> csvLines;
  std::istringstream in(csv.out);
  for (std::string l; std::getline(in, l);) csvLines.push_back(l);
  ASSERT_EQ(csvLines.size(), 3u) << csv.out;
  EXPECT_EQ(csvLines[0].rfind("UID,FromAccount,OrderID,Name,", 0), 0u) << csvLines[0];
  EXPECT_THAT(csvLines[0], HasSubstr(",PurchaseDate,PurchaseDate_text,"));
  EXPECT_THAT(csvLines[0], HasSubstr(",SeenAt,SeenAt_text,OnServer\r"));
  EXPECT_THAT(csvLines[2], HasSubstr("," + o1.orderID + "," + o1.buyerName + ","));
  EXPECT_THAT(csvLines[2], HasSubstr(",49.9000,"));
  EXPECT_THAT(csvLines[2], HasSubstr(",false\r"));

  EXPECT_EQ(Cli({"history", "export", "--format", "xml"}).status, 2);
  EXPECT_EQ(Cli({"history", "list", "--from", "08.12.2026"}).status, 2);
  EXPECT_EQ(Cli({"history", "totals", "--by", "week"}).status, 2);
}

// The same payment mails, gone and delivered again (new UIDs, as in a
// mailbox set up anew): their old orders leave the list and the new ones are
// announced, whatever memory the process reuses for them.
TEST_F(CliHistory, PaymentsDeliveredAgainAfterTheirMailsLeftAreAnnouncedAgain) {
  std::vector<std::string> ids;
  for (int seq = 11; seq <= 15; ++seq) {
    dove->AddMessage("alice", MakePayNimbusMail(seq));
    ids.push_back(PayNimbusOrderID(seq));
  }
  EXPECT_THAT(Check().announced, ElementsAreArray(ids));
  dove->ClearMailbox("alice");
  for (int seq = 11; seq <= 15; ++seq) dove->AddMessage("alice", MakePayNimbusMail(seq));
  auto again = Check();
  EXPECT_THAT(again.announced, ElementsAreArray(ids));
  EXPECT_THAT(again.listed, ElementsAreArray(ids));
}

TEST_F(CliHistory, AProcessKilledMidCheckLosesNoAnnouncedOrderAndRepeatsNone) {
  const int kMails = 300;
  std::vector<std::string> expected;
  for (int i = 0; i < kMails; ++i) {
    dove->AddMessage("alice", MakePayNimbusMail(3000 + i));
    expected.push_back(PayNimbusOrderID(3000 + i));
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args{QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR, "--account", Account()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  bool killed = false;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, size_t(n));
    size_t count = 0;
    for (size_t p = 0; (p = text.find("{\"order\":{", p)) != std::string::npos; ++p) ++count;
    if (!killed && count >= 40) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WIFSIGNALED(st));
  const auto before = Parse(text);
  ASSERT_LT(before.announced.size(), size_t(kMails));

  const auto after = Check();
  std::set<std::string> seen;
  for (const auto& id : before.announced) EXPECT_TRUE(seen.insert(id).second) << id;
  for (const auto& id : after.announced) EXPECT_TRUE(seen.insert(id).second) << "announced twice: " << id;
  EXPECT_THAT(after.listed, UnorderedElementsAreArray(expected));
  auto list = Cli({"history", "list"});
  std::vector<std::string> stored;
  for (const auto& r : JsonLines(list.out)) stored.push_back(r["order"]["OrderID"]);
  EXPECT_THAT(stored, UnorderedElementsAreArray(expected));
}

TEST_F(CliHistory, ADamagedHistoryIsMovedAsideAndTheCheckGoesOn) {
  dove->AddMessage("alice", MakePayNimbusMail(7));
  const auto dir = home.DataHome() / "Varnett" / "Qnb";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "history.sqlite") << "this is no database, just text that happens to be here\n";
  auto r = Cli({"check", "--plugins", QUENBELL_PLUGIN_DIR, "--account", Account()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("It was kept as"));
  EXPECT_EQ(Parse(r.out).announced.size(), 1u);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("history.sqlite.damaged-", 0) == 0) ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(JsonLines(Cli({"history", "list"}).out).size(), 1u);
}

TEST_F(CliHistory, AnUnwritableHistoryFolderLeavesTheCheckInMemory) {
  dove->AddMessage("alice", MakePayNimbusMail(8));
  std::filesystem::create_directories(home.DataHome());
  std::ofstream(home.DataHome() / "Varnett") << "a file where the folder should be\n";
  auto r = Cli({"check", "--plugins", QUENBELL_PLUGIN_DIR, "--account", Account(), "--repeat", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One message, and the check as without the history.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("in memory only"));
  EXPECT_EQ(Parse(r.out).announced.size(), 1u);
}

}  // namespace
}  // namespace qnb::test
