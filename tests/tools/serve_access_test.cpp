// tqmap serve beyond loopback: TLS, users of tqmap passwd, a bearer token;
// and a server started before its map exists.
#include "ovw/ovw.h"
#include "serve_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tqtest::RunResult;

class ServeAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = root_.file("maps/access.db");
        tqtest::writeFile(root_.file("maps/.keep"), "");
    }
    void makeMap()
    {
        setenv("OVW_MAPDB", db_.c_str(), 1);
        ASSERT_EQ(OVwInit(), 0);
        ASSERT_EQ(OVwDone(), 0);
        unsetenv("OVW_MAPDB");
    }
    RunResult tqmap(std::vector<std::string> args, const std::string &input = "") const
    {
        args.insert(args.begin(), {tqtest::binPath("tqmap"), "--db", db_});
        return tqtest::run(args, {}, input, 60);
    }
    // `tqmap serve` with these options in a child; stopped by the destructor.
    struct Child {
        pid_t pid = -1;
        ~Child()
        {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    };
    void start(Child &child, int port, const std::vector<std::string> &extra) const
    {
        std::vector<std::string> args = {tqtest::binPath("tqmap"), "--db", db_, "serve", "--listen",
                                         "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        child.pid = ::fork();
        if (child.pid == 0) {
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    tqtest::TempRoot root_;
    std::string db_;
};

TEST_F(ServeAccessTest, BeyondLoopbackTlsAndAuthenticationAreRequired)
{
    makeMap();
    RunResult open = tqmap({"serve", "--listen", "0.0.0.0:1"});
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("is reachable from other machines: give --tls-cert and --tls-key"), std::string::npos)
        << open.err;
    EXPECT_EQ(tqmap({"serve", "--tls-cert", "x.pem"}).exitCode, 2);
    RunResult noUsers = tqmap({"serve", "--users", root_.file("none")});
    EXPECT_EQ(noUsers.exitCode, 2);
    EXPECT_NE(noUsers.err.find("cannot read the users file"), std::string::npos) << noUsers.err;
}

TEST_F(ServeAccessTest, UsersAndTokensOverTlsGetInOthersDoNot)
{
    if (tqtest::run({"/usr/bin/openssl", "version"}).exitCode != 0)
        GTEST_SKIP() << "no openssl program to make a test certificate";
    makeMap();
    std::string cert = root_.file("cert.pem"), key = root_.file("key.pem");
    ASSERT_EQ(tqtest::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                           "-days", "1", "-keyout", key, "-out", cert})
                  .exitCode,
              0);
    std::string users = root_.file("users");
    RunResult set = tqmap({"passwd", "--users", users, "alice"}, "s3cret pass\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    std::string stored = tqtest::readFile(users);
    EXPECT_EQ(stored.rfind("alice:pbkdf2-sha256:", 0), 0u) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    ASSERT_EQ(tqmap({"passwd", "--users", users, "bob"}, "other\n").exitCode, 0);
    std::string token = root_.file("token");
    tqtest::writeFile(token, "0123456789abcdef-token\n");

    int port = servetest::freePort();
    Child child;
    start(child, port, {"--tls-cert", cert, "--tls-key", key, "--users", users, "--token-file", token});
    httplib::SSLClient c("127.0.0.1", port);
    c.enable_server_certificate_verification(false);
    c.set_read_timeout(10, 0);
    auto answers = [&]() { return static_cast<bool>(c.Get("/healthz")); };
    for (int i = 0; i < 200 && !answers(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto r = c.Get("/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_NE(r->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);

    struct Case {
        std::string user, password;
        int status;
    };
    for (const Case &k : std::vector<Case>{{"alice", "s3cret pass", 200}, {"bob", "other", 200},
                                           {"alice", "other", 401}, {"carol", "x", 401}}) {
        httplib::Headers h = {httplib::make_basic_authentication_header(k.user, k.password)};
        auto a = c.Get("/api/map", h);
        ASSERT_TRUE(a) << k.user;
        EXPECT_EQ(a->status, k.status) << k.user << ":" << k.password;
    }
    auto bearer = c.Get("/api/map", httplib::Headers{{"Authorization", "Bearer 0123456789abcdef-token"}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
    auto wrong = c.Get("/api/map", httplib::Headers{{"Authorization", "Bearer 0123456789abcdef-tokeN"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
}

TEST_F(ServeAccessTest, StartedBeforeTheMapItWaitsForIt)
{
    servetest::Server server(db_);   // no map yet: ready() is false
    httplib::Client c = server.client();
    auto page = c.Get("/submap/1");   // the fixture waited until it listens
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 503);
    EXPECT_NE(page->body.find("No map yet"), std::string::npos);
    auto api = c.Get("/api/map");
    ASSERT_TRUE(api);
    EXPECT_NE(api->body.find("\"no map yet\""), std::string::npos);

    makeMap();
    for (int i = 0; i < 400 && !server.ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(server.ready());
    auto map = c.Get("/api/map");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->status, 200);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeAccessTest, AMapItCannotReadIsNamedAsSuch)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    makeMap();
    ASSERT_EQ(::chmod(db_.c_str(), 0), 0);
    RunResult r = tqmap({"serve", "--listen", "127.0.0.1:1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no table"), std::string::npos) << r.err;
}

}  // namespace
