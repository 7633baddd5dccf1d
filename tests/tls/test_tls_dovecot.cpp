// The worker and quenbell-cli check against a real Dovecot with a certificate
// from the test CA: SSL/TLS and STARTTLS accounts check their mailbox with the
// CA trusted; an untrusted certificate, a wrong host name and a server without
// STLS each fail with "TLS Error" and Dovecot sees no log-in attempt.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "mailcheck/OrderMailUtils.h"
#include "settings/QnbBase.h"
#include "support/DovecotServer.h"
#include "support/PayNimbusMail.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "worker/WorkerHarness.h"

namespace qnb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class TlsDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<TTempDir>();
    // Under root Dovecot's processes run as "nobody" and must reach the files.
    std::filesystem::permissions(dir->Path(), std::filesystem::perms(0755));
    ca = std::make_unique<TTestCA>(dir->Path());
    // Issued for the address only, so that "localhost" is a wrong host name.
    TCertFiles cert = ca->Issue("dovecot", {"IP:127.0.0.1"});
    secure = std::make_unique<TDovecotServer>(std::vector<TDovecotUser>{{"alice", "secret"}});
    secure->UseTls({"required", cert.Cert, cert.Key});
    secure->Start();
    plain = std::make_unique<TDovecotServer>(std::vector<TDovecotUser>{{"alice", "secret"}});
    plain->Start();
  }
  static void TearDownTestSuite() {
    secure.reset();
    plain.reset();
    ca.reset();
    dir.reset();
  }
  void SetUp() override { secure->ClearMailbox("alice"); }

  // One run of the worker over the tasks; its status records in queue order.
  static std::vector<TLogRec> Run(TCheckHarness& h, const std::vector<TTaskData>& tasks, const std::string& caFile) {
    for (const auto& t : tasks) h.tasks.Add(std::make_unique<TTaskData>(t));
    TGetMailThd worker(h.target.get(), h.tasks, h.orders, h.gear, &h.logs, &h.uids);
    worker.CAFile = caFile;
    worker.ReadTimeoutMs = 5000;
    worker.ConnectTimeoutMs = 3000;
    worker.Start();
    worker.WaitFor();
    return h.Drain();
  }
  static TTaskData Alice(TSecurity security, int port, const std::string& host = "127.0.0.1") {
    TTaskData t = Task(0, {"Shop", host, std::to_string(port), "alice", "secret"});
    t.Security = security;
    return t;
  }
  // The line of Dovecot's log, from `from` on, that holds text; empty if none.
  static std::string LogLine(const TDovecotServer& dove, size_t from, const std::string& text) {
    std::string log = dove.Log();
    size_t at = log.size() > from ? log.find(text, from) : std::string::npos;
    if (at == std::string::npos) return {};
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(begin, log.find('\n', at) - begin);
  }

  static std::unique_ptr<TTempDir> dir;
  static std::unique_ptr<TTestCA> ca;
  static std::unique_ptr<TDovecotServer> secure, plain;
};
std::unique_ptr<TTempDir> TlsDovecot::dir;
std::unique_ptr<TTestCA> TlsDovecot::ca;
std::unique_ptr<TDovecotServer> TlsDovecot::secure, TlsDovecot::plain;

TEST_F(TlsDovecot, SecureAccountsCheckTheMailboxOverTls) {
  struct TCase {
    const char* name;
    TSecurity security;
    bool tlsPort;
  };
  int id = 31;
  for (const TCase& c : {TCase{"SSL/TLS", secTls, true}, TCase{"STARTTLS", secStartTls, false}}) {
    SCOPED_TRACE(c.name);
    secure->ClearMailbox("alice");
    secure->AddMessage("alice", MakePayNimbusMail(++id));
    const size_t logFrom = secure->Log().size();
    TCheckHarness h;
    auto logs = Run(h, {Alice(c.security, c.tlsPort ? secure->TlsPort() : secure->Port())}, ca->CertFile().string());
    EXPECT_THAT(Codes(logs), ElementsAre("ltSingleTaskBegin Begin", "ltConnecting Connecting",
                                         "ltConnected Connected", "ltChecking Find", "ltChecking UIDL",
                                         "ltChecking Checking", "ltChecking Checking", "ltReceiving Verifying",
                                         "ltReceived Retrieved", "ltProcessing Processing",
                                         "ltSingleTaskFinished Congratulating", "ltQuit Quit",
                                         "ltAllTaskFinished 1"));
    EXPECT_THAT(h.OrderIDs(), testing::Contains(PayNimbusOrderID(id)));
    // Dovecot logs ", TLS," for a log-in inside TLS and "secured" for a plain one.
    ASSERT_TRUE(secure->WaitForLog("Login: user=<alice>", 5000, logFrom)) << secure->Log();
    EXPECT_THAT(LogLine(*secure, logFrom, "Login: user=<alice>"), HasSubstr(", TLS,"));
  }
}

TEST_F(TlsDovecot, FailuresReportTlsErrorAndSendNoPassword) {
  struct TCase {
    const char* name;
    TDovecotServer* dove;
    TSecurity security;
    bool tlsPort;
    const char* host;
    bool trustCA;
    const char* reason;
  };
  const std::vector<TCase> cases = {
      {"CA not trusted", secure.get(), secTls, true, "127.0.0.1", false,
       "certificate verify failed: unable to get local issuer certificate"},
      {"wrong host name", secure.get(), secStartTls, false, "localhost", true,
       "certificate verify failed: hostname mismatch"},
      {"server without STLS", plain.get(), secStartTls, false, "127.0.0.1", true,
       "the server refused STLS: TLS support isn't enabled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logFrom = c.dove->Log().size();
    TCheckHarness h;
    auto logs = Run(h, {Alice(c.security, c.tlsPort ? c.dove->TlsPort() : c.dove->Port(), c.host)},
                    c.trustCA ? ca->CertFile().string() : std::string());
    ASSERT_THAT(Codes(logs), ElementsAre("ltSingleTaskBegin Begin", "ltConnecting Connecting",
                                         "ltSingleTaskFailed TLS Error", "ltQuit Quit", "ltAllTaskFinished 0"));
    EXPECT_EQ(logs[2].LogMessage.str(),
              std::string("Secure connection to \"") + c.host + "\" failed: " + c.reason);
    // The connection is over before Dovecot has seen a USER or a PASS.
    ASSERT_TRUE(c.dove->WaitForLog("(no auth attempts", 5000, logFrom)) << c.dove->Log().substr(logFrom);
    std::string since = c.dove->Log().substr(logFrom);
    EXPECT_THAT(since, Not(HasSubstr("Login: user=")));
    EXPECT_THAT(since, Not(HasSubstr("auth failed")));
  }
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

int CountWith(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

TEST_F(TlsDovecot, CliCheckWithSecureUrlsAndAnExtraCA) {
  secure->AddMessage("alice", MakePayNimbusMail(51));
  TTempConfigHome home;
  auto check = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR});
    return RunProcess(args, {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
  };
  const std::vector<std::string> accounts = {
      "--account", "Implicit=pop3s://alice:secret@127.0.0.1:" + std::to_string(secure->TlsPort()),
      "--account", "Upgraded=pop3+starttls://alice:secret@127.0.0.1:" + std::to_string(secure->Port())};

  std::vector<std::string> trusted = {"--cafile", ca->CertFile().string()};
  trusted.insert(trusted.end(), accounts.begin(), accounts.end());
  auto ok = check(trusted);
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto lines = Lines(ok.out);
  EXPECT_EQ(CountWith(lines, R"("log":"ltConnected")"), 2) << ok.out;
  // Both accounts read the same mail; the second finds its order a duplicate.
  EXPECT_EQ(CountWith(lines, R"({"order":{)"), 1) << ok.out;
  EXPECT_EQ(CountWith(lines, PayNimbusOrderID(51)), 2) << ok.out;

  auto untrusted = check(accounts);
  ASSERT_EQ(untrusted.status, 0) << untrusted.err;
  lines = Lines(untrusted.out);
  EXPECT_EQ(CountWith(lines, R"("log":"ltSingleTaskFailed","code":13,"caption":"TLS Error",)"
                             R"("message":"Secure connection to \"127.0.0.1\" failed: certificate verify failed: )"
                             R"(unable to get local issuer certificate")"),
            2)
      << untrusted.out;
  EXPECT_EQ(CountWith(lines, R"("log":"ltConnected")"), 0);

  auto missing = check({"--cafile", (dir->Path() / "none.crt").string(), accounts[0], accounts[1]});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("--cafile"));
}

// A stored account checks with its own mode: were it lost on the way to the
// worker, the log-in would still succeed, in the clear.
TEST_F(TlsDovecot, CliCheckOfAStoredStartTlsAccount) {
  TTempConfigHome home;
  TOptions o;
  o.AccountList.push_back(std::make_unique<TMailAccount>(
      TMailAccount{"Stored", "127.0.0.1", std::to_string(secure->Port()), "alice", "secret", true}));
  o.AccountList.back()->Security = secStartTls;
  o.StoreOptions();
  const size_t logFrom = secure->Log().size();
  auto r = RunProcess({QUENBELL_CLI_PATH, "check", "--plugins", QUENBELL_PLUGIN_DIR, "--cafile",
                       ca->CertFile().string()},
                      {}, {"XDG_CONFIG_HOME=" + home.ConfigHome().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("log":"ltConnected","code":2,"caption":"Connected")"));
  ASSERT_TRUE(secure->WaitForLog("Login: user=<alice>", 5000, logFrom)) << secure->Log().substr(logFrom);
  EXPECT_THAT(LogLine(*secure, logFrom, "Login: user=<alice>"), HasSubstr(", TLS,"));
}

}  // namespace
}  // namespace qnb::test
