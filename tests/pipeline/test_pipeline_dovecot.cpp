// Both modes against a real Dovecot, which announces PIPELINING: the same
// records, progress, orders and memory from the worker, and (built as
// test_pipeline_cli, which runs the binary and so stays out of the thread
// sanitizer run) the same JSON lines from quenbell-cli check, over plain POP3
// and over TLS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "TestConfig.h"
#include "mailcheck/Pop3Session.h"
#include "pipeline/PipelineHarness.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace qnb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const std::string kOrdinary =
    "From: Friend <friend@example.org>\r\nTo: shop@example.com\r\nSubject: Lunch?\r\n\r\nSee you.\r\n";

class PipelineDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<TTempDir>();
    std::filesystem::permissions(dir->Path(), std::filesystem::perms(0755));
    ca = std::make_unique<TTestCA>(dir->Path());
    TCertFiles cert = ca->Issue("dovecot", {"IP:127.0.0.1"});
    dove = std::make_unique<TDovecotServer>(std::vector<TDovecotUser>{{"alice", "secret"}});
    dove->UseTls({"yes", cert.Cert, cert.Key});
    dove->Start();
  }
  static void TearDownTestSuite() {
    dove.reset();
    ca.reset();
    dir.reset();
  }
  void SetUp() override { dove->ClearMailbox("alice"); }
  static TTaskSpec Alice() { return {"Shop", dove->Host(), std::to_string(dove->Port()), "alice", "secret"}; }

  // 120 mails, every tenth a payment, one payment twice (a duplicate order).
  static void FillMixedMailbox() {
    for (int i = 1; i <= 120; ++i)
      dove->AddMessage("alice", i % 10 == 3 ? MakePayNimbusMail(i) : kOrdinary);
    dove->AddMessage("alice", MakePayNimbusMail(13));
  }

  static std::unique_ptr<TTempDir> dir;
  static std::unique_ptr<TTestCA> ca;
  static std::unique_ptr<TDovecotServer> dove;
};
std::unique_ptr<TTempDir> PipelineDovecot::dir;
std::unique_ptr<TTestCA> PipelineDovecot::ca;
std::unique_ptr<TDovecotServer> PipelineDovecot::dove;

#ifndef QNB_PIPELINE_CLI
// Without this the comparisons below would compare the old path with itself.
TEST_F(PipelineDovecot, DovecotAnnouncesPipeliningPlainAndOverTls) {
  for (TSecurity sec : {secNone, secTls}) {
    TPop3Session pop;
    pop.Host = dove->Host();
    pop.Port = sec == secTls ? dove->TlsPort() : dove->Port();
    pop.UserName = "alice";
    pop.Password = "secret";
    pop.Security = sec;
    pop.CAFile = ca->CertFile().string();
    pop.AskCapabilities = true;
    pop.Connect();
    EXPECT_TRUE(pop.Pipelining()) << JoinCRLF(pop.Capabilities());
    pop.Disconnect();
  }
}

TEST_F(PipelineDovecot, OrderOfReportsForTwoMessagesInBothModes) {
  for (int window : {0, TGetMailThd::kDefaultPipelineWindow}) {
    dove->ClearMailbox("alice");
    dove->AddMessage("alice", kOrdinary);
    TCheckHarness h;
    RunWithWindow(h, {Alice()}, window);
    dove->AddMessage("alice", MakePayNimbusMail(7));
    auto logs = RunWithWindow(h, {Alice()}, window);
    EXPECT_THAT(Codes(logs),
                ElementsAre("ltSingleTaskBegin Begin", "ltConnecting Connecting", "ltConnected Connected",
                            "ltChecking Find", "ltChecking UIDL", "ltChecking Checking", "ltChecking Checking",
                            "ltChecking Checking", "ltChecking Checking", "ltReceiving Verifying",
                            "ltReceived Retrieved", "ltProcessing Processing", "ltSingleTaskFinished Congratulating",
                            "ltQuit Quit", "ltAllTaskFinished 1"))
        << window;
    EXPECT_EQ(logs[6].LogMessage, "1 message has been retrieved before");
    EXPECT_EQ(logs[11].LogMessage, "Processing 2 message");
    EXPECT_THAT(h.target->Progress(), ElementsAre(Pair(rmsBegin, 1), Pair(rmsWork, 1), Pair(rmsEnd, 0)));
    EXPECT_THAT(h.OrderIDs(), ElementsAre(PayNimbusOrderID(7)));
  }
}

// A first and a second check of a mixed mailbox; windows of 1 (no pipelining),
// 3 (sliding all the time) and the default.
TEST_F(PipelineDovecot, SameRecordsProgressOrdersAndMemoryInEveryWindow) {
  FillMixedMailbox();
  struct TResult {
    std::vector<std::string> first, second, orders, memory;
    std::vector<std::pair<int, int>> progress;
  };
  auto run = [&](int window) {
    TCheckHarness h;
    TResult r;
    r.first = Whole(RunWithWindow(h, {Alice()}, window));
    r.progress = h.target->Progress();
    r.second = Whole(RunWithWindow(h, {Alice()}, window));
    r.orders = h.OrderIDs();
    r.memory = h.uids.Find("Shop")->Uids();
    return r;
  };
  const TResult base = run(0);
  ASSERT_EQ(base.orders.size(), 12u);  // the second copy of order 13 is a duplicate
  EXPECT_EQ(base.memory.size(), 121u);
  for (int window : {3, TGetMailThd::kDefaultPipelineWindow}) {
    const TResult r = run(window);
    EXPECT_EQ(r.first, base.first) << window;
    EXPECT_EQ(r.second, base.second) << window;
    EXPECT_EQ(r.progress, base.progress) << window;
    EXPECT_EQ(r.orders, base.orders) << window;
    EXPECT_EQ(r.memory, base.memory) << window;
  }
}

#else
// The lines of quenbell-cli check, the order lines apart: the CLI prints the
// orders it finds in the list on each notice, so where an order line falls
// among the others depends on how far the worker has run ahead of the main
// thread, in either mode.
struct TCliLines {
  std::vector<std::string> others, orders;
  bool operator==(const TCliLines&) const = default;
};
TCliLines Split(const std::string& out) {
  TCliLines r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) (l.rfind("{\"order\":", 0) == 0 ? r.orders : r.others).push_back(l);
  return r;
}

// quenbell-cli check prints the same lines with and without the window,
// over plain POP3 and over TLS.
TEST_F(PipelineDovecot, CliPrintsTheSameLinesInBothModes) {
  FillMixedMailbox();
  TTempConfigHome home;
  for (const std::string& url :
       {"pop3://alice:secret@127.0.0.1:" + std::to_string(dove->Port()),
        "pop3s://alice:secret@127.0.0.1:" + std::to_string(dove->TlsPort())}) {
    auto check = [&](const std::string& window) {
      return RunProcess({QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR, "--cafile",
                         ca->CertFile().string(), "--repeat", "2", "--pipeline-window", window, "--no-history", "--account",
                         "Shop=" + url},
                        {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
    };
    auto one = check("0"), piped = check("1024");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    const TCliLines a = Split(one.out), b = Split(piped.out);
    EXPECT_EQ(b.others, a.others) << url;
    EXPECT_EQ(b.orders, a.orders) << url;
    EXPECT_EQ(a.orders.size(), 12u) << url;
    EXPECT_NE(one.out.find("\"log\":\"ltProcessing\""), std::string::npos) << url;
    EXPECT_NE(one.out.find("\"OrderID\":\"" + PayNimbusOrderID(113) + "\""), std::string::npos) << url;
  }
  auto bad = RunProcess({QUENBELL_CLI_PATH, "check", "--pipeline-window", "-1"}, {},
                        {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("--pipeline-window"), std::string::npos) << bad.err;
}

#endif

}  // namespace
}  // namespace qnb::test
