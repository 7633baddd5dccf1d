// "Test connection" against a real Dovecot: what a merchant setting up an
// account sees for a working account and for each usual mistake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestConfig.h"
#include "mailcheck/ConnectionTest.h"
#include "settings/QnbBase.h"
#include "support/DovecotServer.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace qnb::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class AccountProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TTempDir();
    std::filesystem::permissions(dir->Path(), std::filesystem::perms(0755));
    ca = new TTestCA(dir->Path());
    TCertFiles cert = ca->Issue("dovecot", {"IP:127.0.0.1"});
    dove = new TDovecotServer(std::vector<TDovecotUser>{{"alice", "secret"}, {"shop@gmail.com", "right"}});
    dove->UseTls({"yes", cert.Cert, cert.Key});
    dove->UseImap();
    for (int i = 0; i < 3; ++i) dove->AddMessage("alice", "Subject: m" + std::to_string(i) + "\r\n\r\nbody\r\n");
    dove->Start();
  }
  static void TearDownTestSuite() {
    delete dove;
    delete ca;
    delete dir;
  }
  static TMailAccount Account(int port, TSecurity security, const std::string& user = "alice",
                              const std::string& password = "secret") {
    return TMailAccount{"Shop", dove->Host(), std::to_string(port), user, password, true, security};
  }
  static TConnectionTestResult Probe(const TMailAccount& a, bool trustCa = true) {
    TPop3Probe p;
    p.ConnectTimeoutMs = 3000;
    p.ReadTimeoutMs = 5000;
    if (trustCa) p.CAFile = ca->CertFile().string();
    return p.Run(a);
  }
  static TTempDir* dir;
  static TTestCA* ca;
  static TDovecotServer* dove;
};
TTempDir* AccountProbe::dir = nullptr;
TTestCA* AccountProbe::ca = nullptr;
TDovecotServer* AccountProbe::dove = nullptr;

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(AccountProbe, WorkingAccountsTellHowTheyAreConnectedAndCountTheMessages) {
  const TConnectionTestResult plain = Probe(Account(dove->Port(), secNone));
  ASSERT_TRUE(plain.Ok) << plain.Error;
  EXPECT_EQ(plain.Messages, 3);
  EXPECT_EQ(plain.Tls, "");
  EXPECT_EQ(ResultText(plain), "Connected without encryption, 3 messages");

  for (const auto& [port, security] : {std::pair{dove->TlsPort(), secTls}, std::pair{dove->Port(), secStartTls}}) {
    const TConnectionTestResult tls = Probe(Account(port, security));
    ASSERT_TRUE(tls.Ok) << tls.Error;
    EXPECT_EQ(tls.Messages, 3);
    EXPECT_THAT(tls.Tls, StartsWith("TLSv1.")) << "a protocol and a cipher";
    EXPECT_THAT(tls.Tls, HasSubstr(" "));
    EXPECT_THAT(ResultText(tls), StartsWith("Connected over TLS 1."));
    EXPECT_THAT(ResultText(tls), HasSubstr(", 3 messages"));
  }
  // Nothing was changed: the mails are all still there.
  EXPECT_EQ(Probe(Account(dove->Port(), secNone)).Messages, 3);
}

TEST_F(AccountProbe, FailuresSayWhatHelps) {
  // An untrusted certificate shows who it names, who issued it and when it is valid.
  const TConnectionTestResult cert = Probe(Account(dove->TlsPort(), secTls), false);
  EXPECT_FALSE(cert.Ok);
  EXPECT_THAT(cert.Error, HasSubstr("certificate verify failed"));
  EXPECT_THAT(cert.Error, HasSubstr("\nCertificate: "));
  EXPECT_THAT(cert.Error, HasSubstr("dovecot"));
  EXPECT_THAT(cert.Error, HasSubstr("\nIssued by: "));
  EXPECT_THAT(cert.Error, HasSubstr("quenbell-test"));
  EXPECT_THAT(cert.Error, HasSubstr("\nValid from "));
  EXPECT_EQ(cert.Tls, "");

  const TConnectionTestResult wrong = Probe(Account(dove->Port(), secNone, "alice", "wrong"));
  EXPECT_FALSE(wrong.Ok);
  EXPECT_THAT(wrong.Error, StartsWith("The server refused the log-in: "));
  EXPECT_THAT(wrong.Error, Not(HasSubstr("app password")));
  // At a provider that wants app passwords the refusal says so.
  const TConnectionTestResult gmail = Probe(Account(dove->Port(), secNone, "shop@gmail.com", "web-site password"));
  EXPECT_FALSE(gmail.Ok);
  EXPECT_THAT(gmail.Error, HasSubstr("Gmail takes an app password"));

  const TConnectionTestResult refused = Probe(Account(ClosedPort(), secNone));
  EXPECT_FALSE(refused.Ok);
  EXPECT_THAT(refused.Error, StartsWith("Cannot connect to \"127.0.0.1\" port "));

  TMailAccount badPort = Account(0, secNone);
  badPort.Port = "11O";
  EXPECT_EQ(Probe(badPort).Error, "The port \"11O\" is no number from 1 to 65535.");
  TMailAccount noHost = Account(dove->Port(), secNone);
  noHost.Host = "";
  EXPECT_EQ(Probe(noHost).Error, "No mail server is given.");
}

// The dialog closes while its test waits for a server that never answers.
TEST_F(AccountProbe, CancelEndsARunningTestAtOnce) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);  // accepts, but never greets
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  TPop3Probe p;
  p.ReadTimeoutMs = 60000;
  TConnectionTestResult r;
  std::thread t([&] { r = p.Run(Account(ntohs(a.sin_port), secNone)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  p.Cancel();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Stopped");
  close(fd);
}

// An IMAP account is tested over IMAP: the folder is opened read only and
// counted, and a missing folder is named.
TEST_F(AccountProbe, ImapAccountsAreTestedOverImapWithTheirFolder) {
  TMailAccount a = Account(dove->ImapTlsPort(), secTls);
  a.Protocol = protoImap;
  auto probe = MakeProbe(a);
  ASSERT_NE(dynamic_cast<TImapProbe*>(probe.get()), nullptr);
  probe->CAFile = ca->CertFile().string();
  probe->ReadTimeoutMs = 5000;
  const TConnectionTestResult ok = probe->Run(a);
  ASSERT_TRUE(ok.Ok) << ok.Error;
  EXPECT_EQ(ok.Messages, 3);
  EXPECT_THAT(ResultText(ok), StartsWith("Connected over TLS 1."));

  a.Folder = "Nowhere";
  TImapProbe missing;
  missing.CAFile = ca->CertFile().string();
  const TConnectionTestResult bad = missing.Run(a);
  EXPECT_FALSE(bad.Ok);
  EXPECT_THAT(bad.Error, StartsWith("The server refused the folder \"Nowhere\""));

  a = Account(dove->ImapPort(), secNone, "alice", "wrong");
  a.Protocol = protoImap;
  const TConnectionTestResult refused = TImapProbe().Run(a);
  EXPECT_FALSE(refused.Ok);
  EXPECT_THAT(refused.Error, StartsWith("The server refused the log-in"));
}

TEST_F(AccountProbe, CliTestAccountPrintsTheResultAndExitsByIt) {
  TTempConfigHome home;
  TOptions o;
  o.AccountList.push_back(std::make_unique<TMailAccount>(Account(dove->TlsPort(), secTls)));
  o.StoreOptions();
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + home.ConfigHome().string()};
  auto stored = RunProcess({QUENBELL_CLI_PATH, "test-account", "--cafile", ca->CertFile().string(), "Shop"}, {}, env);
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_THAT(stored.out, StartsWith(R"({"ok":true,"messages":3,"error":"","tls":"TLSv1.)"));

  auto adhoc = RunProcess({QUENBELL_CLI_PATH, "test-account", "--account",
                           "X=pop3://alice:wrong@127.0.0.1:" + std::to_string(dove->Port())},
                          {}, env);
  EXPECT_EQ(adhoc.status, 1);
  EXPECT_THAT(adhoc.out, StartsWith(R"({"ok":false,"messages":0,"error":"The server refused the log-in: )"));
  EXPECT_THAT(adhoc.out, HasSubstr(R"("tls":""})"));

  auto imap = RunProcess({QUENBELL_CLI_PATH, "test-account", "--account",
                          "X=imap://alice:secret@127.0.0.1:" + std::to_string(dove->ImapPort()) + "/INBOX"},
                         {}, env);
  EXPECT_EQ(imap.status, 0) << imap.err;
  EXPECT_EQ(imap.out, "{\"ok\":true,\"messages\":3,\"error\":\"\",\"tls\":\"\"}\n");

  auto unknown = RunProcess({QUENBELL_CLI_PATH, "test-account", "Nobody"}, {}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "quenbell-cli: no stored account is named \"Nobody\"\n");
  EXPECT_EQ(RunProcess({QUENBELL_CLI_PATH, "test-account"}, {}, env).status, 2);
}

}  // namespace
}  // namespace qnb::test
