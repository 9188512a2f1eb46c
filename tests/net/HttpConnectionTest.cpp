// The HTTP file server on loopback: raw sockets check the exact bytes, curl
// and ffmpeg check that real clients get what they ask for.
#include "control/ListSharedMedia.h"
#include "net/HttpConnection.h"
#include "net/HttpResponse.h"
#include "net/TcpServer.h"

#include "Loopback.h"
#include "NetTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mavora::test::TcpClient;
using mavora::test::TempDir;

// Reads one response: the head, then Content-Length bytes of body.
// Returns false when it does not arrive whole.
bool ReadResponse(TcpClient& client, std::string& head, std::string& body)
{
    // Turns the reply wait from milliseconds into the microseconds of the monotonic clock. The
    // deadline bounds the wait for the head as a whole, so a peer that trickles single bytes
    // cannot keep the loop going.
    int64_t deadline = mavora::GetMonotonicMicros() + int64_t(mavora::test::kReplyWaitMs) * 1000;
    size_t end;
    while ((end = client.Received().find("\r\n\r\n")) == std::string::npos) {
        // Asking for one byte more than is already there makes each pass wait for progress, and
        // the search for the blank line then runs again over the whole buffer.
        if (mavora::GetMonotonicMicros() > deadline || !client.ReadUntil(client.Received().size() + 1))
            return false;
    }
    head = client.Received().substr(0, end + 4);
    size_t len = head.find("Content-Length: ");
    if (len == std::string::npos)
        return false;
    // The 16 skips "Content-Length: " itself. Base 10 is given explicitly because the listing
    // writes a 0 in front of its length: "0512" has to read as 512, while base 0 would take it as
    // octal.
    size_t bodyLength = std::strtoull(head.c_str() + len + 16, nullptr, 10);
    if (!client.ReadUntil(head.size() + bodyLength))
        return false;
    body = client.Received().substr(head.size(), bodyLength);
    // Removes this response from the buffer, so that Received() afterwards holds just what the
    // server sent beyond it.
    client.Consume(head.size() + bodyLength);
    return true;
}

// Makes test content in which a wrong offset shows. The product alone would repeat after 256
// bytes; i / 251 shifts it along. With seed 7, byte 0 is 7 and byte 256 is 8. Different seeds give
// files of different content.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
    return s;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The served root is a subfolder of the temporary folder, so a test can put files next to
        // it that are still inside m_dir, as the traversal test does.
        m_root = m_dir.Path() + "/root";
        fs::create_directories(m_root);
        m_file = Pattern(5000, 7);
        m_dir.WriteFile("root/a.mp4", m_file);
        m_server = std::make_unique<TcpServer>(0, std::make_unique<HttpConnection>(m_root));
        // Port() is read after the start because port 0 leaves the choice to the system. If this
        // assertion fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_EQ(m_server->Start(), TcpServer::kStartOk);
        m_port = m_server->Port();
    }
    // Ends the server while the folder it serves from still exists, since m_dir is destroyed later
    // with the fixture.
    void TearDown() override { m_server.reset(); }

    // Builds the expected listing from what is in the root at the moment of the call. Call it
    // after the test's files are in place; a copy taken earlier no longer matches once a media
    // file is added. It uses the mavora page builders, so the literal strings in the tests are
    // what pin down the format.
    std::string ListingResponse()
    {
        std::vector<std::string> entries;
        ListSharedMedia(m_root, entries);
        return mavora::BuildListingResponse(mavora::BuildListingPage(m_root, entries));
    }

    // One request on a fresh connection; the whole response (head + body).
    std::string Exchange(const std::string& request)
    {
        // EXPECT is used in this helper because ASSERT needs a function returning void. After a
        // failure the strings stay empty or incomplete, and the caller's comparison fails as well.
        // It does not suit HEAD requests: ReadResponse would wait for a body that is announced but
        // not sent.
        TcpClient client(m_port);
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(client.Send(request));
        std::string head, body;
        EXPECT_TRUE(ReadResponse(client, head, body)) << request;
        // The server keeps the connection open after the body, sending nothing more.
        EXPECT_TRUE(client.QuietFor(50));
        return head + body;
    }

    TempDir m_dir;
    std::string m_root;
    // The expected content of root/a.mp4, 5000 bytes.
    std::string m_file;
    std::unique_ptr<TcpServer> m_server;
    uint16_t m_port = 0;
};

TEST_F(HttpServerTest, AnswersFileRangesAndListingWithExactBytes)
{
    // BuildFileHead takes the first byte served and the full file size. Start 0 gives status 200,
    // a later start gives 206.
    const std::string whole = mavora::BuildFileHead(0, 5000) + m_file;
    const std::string from1000 = mavora::BuildFileHead(1000, 5000) + m_file.substr(1000);
    // The end of a range is ignored: 1000-1999 is answered with everything from 1000 on. A suffix
    // range such as -500 gets the whole file. With 5000 bytes, start 4999 yields one byte, start
    // 5000 a head with an empty body, and 5001 the listing. An unknown name and a POST get the
    // listing too.
    struct Case {
        std::string request;
        std::string response; // "" = the listing
    } cases[] = {
        {"GET /a.mp4 HTTP/1.1\r\nHost: x\r\n\r\n", whole},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", from1000},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=1000-1999\r\n\r\n", from1000},
        {"GET /a.mp4 HTTP/1.1\r\nrange: BYTES=0-\r\n\r\n", whole},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=-500\r\n\r\n", whole},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=4999-\r\n\r\n", mavora::BuildFileHead(4999, 5000) + m_file.substr(4999)},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=5000-\r\n\r\n", mavora::BuildFileHead(5000, 5000)},
        {"GET /a.mp4 HTTP/1.1\r\nRange: bytes=5001-\r\n\r\n", ""},
        {"GET /missing.mp4 HTTP/1.1\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\n\r\n", ""},
        {"POST /a.mp4 HTTP/1.1\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string expected = c.response.empty() ? ListingResponse() : c.response;
        EXPECT_EQ(Exchange(c.request), expected) << c.request;
    }
    // The status lines themselves, spelled out once.
    EXPECT_EQ(whole.rfind("HTTP/1.1 200\r\n", 0), 0u);
    EXPECT_EQ(from1000.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
    // The listing's head has its own form: a blank after the 200, and a 0 written in front of the
    // length digits.
    EXPECT_EQ(ListingResponse().rfind("HTTP/1.1 200 \r\nContent-Type: text/html\r\nContent-Length: 0", 0), 0u);
}

TEST_F(HttpServerTest, ListingNamesAreEscapedAndLengthIsUtf8Bytes)
{
    // Two characters of three UTF-8 bytes each. A length counted in characters would come out 4
    // short for this name in the link text.
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
    std::string nonAscii = Pattern(3000, 3);
    m_dir.WriteFile("root/" + chinese + ".mp4", nonAscii);
    // The name holds a quote, angle brackets and an ampersand, which would break out of the href
    // or start a tag if they were copied into the page as they are.
    m_dir.WriteFile("root/sub/x\"><i>&.mkv", "x");
    m_dir.WriteFile("root/notes.txt", "not media");

    std::string response = Exchange("GET /nothing.mp4 HTTP/1.1\r\n\r\n");
    size_t headEnd = response.find("\r\n\r\n") + 4;
    std::string page = response.substr(headEnd);
    EXPECT_NE(response.find("Content-Length: 0" + std::to_string(page.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"/%E4%B8%AD%E6%96%87.mp4\"><b>http:///" + chinese + ".mp4</b></a> </li>\r\n"),
              std::string::npos);
    // The two places need different escapes. In the href the quote and brackets are
    // percent-encoded and the ampersand becomes an entity; in the visible text all four are
    // entities.
    EXPECT_NE(page.find("<li><a href=\"/sub/x%22%3E%3Ci%3E&amp;.mkv\"><b>http:///sub/x&quot;&gt;&lt;i&gt;&amp;.mkv"
                        "</b></a> </li>\r\n"),
              std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("notes.txt"), std::string::npos);
    EXPECT_EQ(response, ListingResponse());

    // The non-ASCII name is served when asked for in UTF-8.
    EXPECT_EQ(Exchange("GET /" + chinese + ".mp4 HTTP/1.1\r\n\r\n"), mavora::BuildFileHead(0, 3000) + nonAscii);
}

TEST_F(HttpServerTest, RequestSplitInTwoPacketsIsAnsweredOnce)
{
    TcpClient client(m_port);
    ASSERT_TRUE(client.Connected());
    // The cut falls inside the closing CR LF CR LF, so the server has to keep the first part and
    // recognise the end of the header across two reads.
    ASSERT_TRUE(client.Send("GET /a.mp4 HTTP/1.1\r\nRange: bytes=1000-\r\n\r"));
    EXPECT_TRUE(client.QuietFor(300)); // the header has not ended yet
    ASSERT_TRUE(client.Send("\n"));
    std::string head, body;
    ASSERT_TRUE(ReadResponse(client, head, body));
    EXPECT_EQ(head + body, mavora::BuildFileHead(1000, 5000) + m_file.substr(1000));
    EXPECT_TRUE(client.QuietFor(50));
}

TEST_F(HttpServerTest, SecondRequestOrEndlessHeaderClosesTheConnection)
{
    {
        TcpClient client(m_port);
        ASSERT_TRUE(client.Send("GET /a.mp4 HTTP/1.1\r\n\r\n"));
        std::string head, body;
        ASSERT_TRUE(ReadResponse(client, head, body));
        // A connection serves a single request. The first response was consumed above, so any
        // bytes reported on failure came after it.
        ASSERT_TRUE(client.Send("GET /a.mp4 HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(client.WaitForClose()) << "extra bytes: " << client.Received().size();
    }
    {
        // A header that never ends: the server stops collecting at 64 KiB.
        TcpClient client(m_port);
        // 80 KiB of header value without a closing blank line, clearly beyond the 64 KiB limit.
        std::string endless = "GET /a.mp4 HTTP/1.1\r\nX: " + std::string(80 * 1024, 'x');
        client.Send(endless); // may fail part-way once the server has closed
        EXPECT_TRUE(client.WaitForClose());
    }
    // The listener still serves.
    EXPECT_EQ(Exchange("GET /a.mp4 HTTP/1.1\r\n\r\n"), mavora::BuildFileHead(0, 5000) + m_file);
}

TEST_F(HttpServerTest, TraversalGetsTheListing)
{
    TempDir outside;
    std::string secret = outside.WriteFile("secret.mp4", "secret bytes");
    m_dir.WriteFile("beside.mp4", "beside the root");
    m_dir.WriteFile("root2/c.mp4", "sibling folder");
    // These links lie inside the root but point out of it, so looking at the text of the path
    // alone would not show where they lead.
    ASSERT_EQ(symlink(secret.c_str(), (m_root + "/link.mp4").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (m_root + "/linkdir").c_str()), 0);
    // Thirty steps up are more than the temporary folder's depth; further ".." at the file system
    // root stay there. The string ends in a slash, hence the substr(1) that drops the leading one
    // of the absolute path.
    std::string manyUp = "/";
    for (int i = 0; i < 30; ++i)
        manyUp += "../";

    const std::string listing = ListingResponse();
    // Several ways to name something outside: plain dot segments, "2/c.mp4", which glued to the
    // root's path would read "root2/c.mp4", symbolic links, and the same with percent-encoding.
    // The %00 case would become /a.mp4 if the name were cut at the zero byte. The expected answer
    // is the ordinary listing, not an error status.
    for (const std::string& target : {std::string("/../beside.mp4"), std::string("/..//beside.mp4"),
                                      std::string("2/c.mp4"), std::string("/../root2/c.mp4"),
                                      std::string("/link.mp4"), std::string("/linkdir/secret.mp4"),
                                      manyUp + secret.substr(1), manyUp + "etc/passwd",
                                      std::string("/%2e%2e/beside.mp4"), std::string("/%2E%2E%2Fbeside.mp4"),
                                      std::string("/..%2Fbeside.mp4"), std::string("/a.mp4%00"),
                                      std::string("/%2e%2e/root2/c.mp4?x"), std::string("/link%2Emp4")}) {
        std::string response = Exchange("GET " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(response, listing) << target;
        EXPECT_EQ(response.find("secret bytes"), std::string::npos);
    }
    // Harmless dots and doubled separators that stay inside still serve.
    EXPECT_EQ(Exchange("GET /./x/..//a.mp4 HTTP/1.1\r\n\r\n"), listing); // x does not exist
    // Once x exists, "x/.." leads back to the root and the same request finds a.mp4.
    fs::create_directories(m_root + "/x");
    EXPECT_EQ(Exchange("GET /./x/..//a.mp4 HTTP/1.1\r\n\r\n"), mavora::BuildFileHead(0, 5000) + m_file);
}

TEST_F(HttpServerTest, EncodedTargetsQueriesHeadAndBareLineFeeds)
{
    std::string clip = Pattern(4000, 5);
    m_dir.WriteFile("root/My Clip.mp4", clip);
    m_dir.WriteFile("root/Track #1.mp4", clip);
    m_dir.WriteFile("root/Caf\xC3\xA9 \xE8\xA7\x86\xE9\xA2\x91.mp4", clip);
    m_dir.WriteFile("root/100%.mp4", clip);     // only reachable raw
    m_dir.WriteFile("root/what?.mp4", clip);    // raw, the "?" being part of the name
    m_dir.WriteFile("root/sub dir/a b.mp4", clip);
    const std::string full = mavora::BuildFileHead(0, 4000) + clip;
    // Taken after the last file is written, because the new names belong to the listing.
    const std::string listing = ListingResponse();
    // A question mark can start a query or be part of a name: "/a.mp4?download=1" serves a.mp4,
    // while "/what?.mp4" finds the file of that very name. "%2520" decodes to the text "%20", and
    // no file is called "My%20Clip.mp4", so the listing comes back.
    struct Case {
        std::string request;
        std::string response;
    } cases[] = {
        {"GET /My%20Clip.mp4 HTTP/1.1\r\n\r\n", full},
        {"GET /Track%20%231.mp4 HTTP/1.1\r\n\r\n", full},
        {"GET /Caf%C3%A9%20%E8%A7%86%E9%A2%91.mp4 HTTP/1.1\r\n\r\n", full},
        {"GET /sub%20dir/a%20b.mp4?t=3 HTTP/1.1\r\n\r\n", full},
        {"GET /My%20Clip.mp4 HTTP/1.1\r\nRange: bytes=3000-\r\n\r\n",
         mavora::BuildFileHead(3000, 4000) + clip.substr(3000)},
        {"GET /100%.mp4 HTTP/1.1\r\n\r\n", full},
        {"GET /what?.mp4 HTTP/1.1\r\n\r\n", full},
        {"GET /a.mp4?download=1 HTTP/1.1\r\n\r\n", mavora::BuildFileHead(0, 5000) + m_file},
        {"GET /a.mp4 HTTP/1.0\nHost: x\nRange: bytes=4000-\n\n", mavora::BuildFileHead(4000, 5000) + m_file.substr(4000)},
        {"GET /My%2520Clip.mp4 HTTP/1.1\r\n\r\n", listing}, // decoded once only
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exchange(c.request), c.response) << c.request;

    // HEAD: the same head, no body, for a file and for the listing.
    for (const auto& [request, head] :
         {std::pair{std::string("HEAD /My%20Clip.mp4 HTTP/1.1\r\n\r\n"), mavora::BuildFileHead(0, 4000)},
          std::pair{std::string("HEAD /a.mp4 HTTP/1.1\r\nRange: bytes=10-\r\n\r\n"), mavora::BuildFileHead(10, 5000)},
          std::pair{std::string("HEAD /none.mp4 HTTP/1.1\r\n\r\n"), listing.substr(0, listing.find("\r\n\r\n") + 4)}}) {
        // Exchange cannot be used here, as the head announces a length that no body follows. The
        // test reads exactly the expected head and then checks for silence.
        TcpClient client(m_port);
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(client.ReadUntil(head.size())) << request;
        EXPECT_EQ(client.Received(), head);
        EXPECT_TRUE(client.QuietFor(100)) << request; // no body follows
    }
}

TEST_F(HttpServerTest, SilentAndIdleConnectionsAreClosedAfterTheirTimeOuts)
{
    // Short time-outs for the test; the service uses 30 s and 15 s.
    TcpServer quick(0, std::make_unique<HttpConnection>(m_root, 300, 300));
    ASSERT_EQ(quick.Start(), TcpServer::kStartOk);
    {
        TcpClient silent(quick.Port()); // never sends a byte
        EXPECT_TRUE(silent.WaitForClose());
    }
    {
        TcpClient slow(quick.Port()); // a header that does not end in time
        ASSERT_TRUE(slow.Send("GET /a.mp4 HTTP/1.1\r\n"));
        // Sends another header line about every 100 ms but not the blank line that would end the
        // header. The loop stops early when QuietFor returns false.
        for (int i = 0; i < 3 && slow.QuietFor(100); ++i)
            slow.Send("X: y\r\n");
        EXPECT_TRUE(slow.WaitForClose());
    }
    {
        TcpClient answered(quick.Port()); // answered, then silent
        ASSERT_TRUE(answered.Send("GET /a.mp4 HTTP/1.1\r\n\r\n"));
        std::string head, body;
        ASSERT_TRUE(ReadResponse(answered, head, body));
        EXPECT_EQ(body, m_file);
        EXPECT_TRUE(answered.WaitForClose());
    }
    // Every connection ended: nothing of them is left running.
    EXPECT_TRUE(mavora::test::WaitFor([&] { return quick.ClosedConnectionCount() == quick.ConnectionCount(); }));
}

TEST_F(HttpServerTest, SparseThreeGigabyteFileServesFromOffsetPast2To31)
{
    const int64_t size = 3LL << 30; // 3 GiB, sparse
    // 2147483648 + 12345 = 2147495993, more than a signed 32-bit offset can hold. From there to
    // the end of the file are 3221225472 - 2147495993 = 1073729479 bytes, the length expected
    // below.
    const int64_t offset = (1LL << 31) + 12345;
    const std::string marker = "marker past 2^31";
    std::string path = m_root + "/big.mp4";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), offset), static_cast<ssize_t>(marker.size()));
    close(fd);

    TcpClient client(m_port);
    ASSERT_TRUE(client.Send("GET /big.mp4 HTTP/1.1\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n"));
    std::string head = mavora::BuildFileHead(offset, size);
    EXPECT_NE(head.find("Content-Range: bytes 2147495993-3221225471/3221225472\r\nContent-Length: 1073729479\r\n"),
              std::string::npos);
    // Fetches the head and the 16 marker bytes, enough to prove the offset; the remaining gigabyte
    // is not waited for.
    ASSERT_TRUE(client.ReadUntil(head.size() + marker.size()));
    EXPECT_EQ(client.Received(), head + marker);

    TcpClient whole(m_port);
    ASSERT_TRUE(whole.Send("GET /big.mp4 HTTP/1.1\r\n\r\n"));
    std::string wholeHead = mavora::BuildFileHead(0, size);
    ASSERT_TRUE(whole.ReadUntil(wholeHead.size()));
    EXPECT_EQ(whole.Received(), wholeHead);
    EXPECT_NE(wholeHead.find("Content-Length: 3221225472\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, FileThatShrinksWhileSentClosesTheConnection)
{
    // Sparse, and far more than the socket buffers of both ends hold: most of
    // the body is still unsent while the client reads nothing past the head.
    const int64_t size = 128LL << 20;
    std::string path = m_root + "/shrinks.mp4";
    // The descriptor stays open after sizing, so the file can be cut while the server is sending
    // it.
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);

    TcpClient client(m_port);
    ASSERT_TRUE(client.Send("GET /shrinks.mp4 HTTP/1.1\r\n\r\n"));
    const std::string head = mavora::BuildFileHead(0, size);
    // Waiting for the head first makes sure the server has already announced the full 128 MiB
    // before the file shrinks.
    ASSERT_TRUE(client.ReadUntil(head.size()));
    ASSERT_EQ(client.Received(), head);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);

    // What was already handed over arrives, then the connection ends short of
    // the announced length instead of leaving the client waiting for it.
    ASSERT_TRUE(client.ReadUntilClosed());
    size_t body = client.Received().size() - head.size();
    EXPECT_LT(body, static_cast<size_t>(size));
    // A sparse file reads as zeros, so a non-zero byte after the head would be something other
    // than file content, such as a second response.
    EXPECT_EQ(client.Received().find_first_not_of('\0', head.size()), std::string::npos);

    // The listener still serves.
    EXPECT_EQ(Exchange("GET /a.mp4 HTTP/1.1\r\n\r\n"), mavora::BuildFileHead(0, 5000) + m_file);
}

// Runs a command and returns its exit status, with stderr folded into *output.
int RunLogged(const std::string& command, std::string* output)
{
    *output = mavora::test::CaptureCommand(command + " 2>&1; echo \"exit=$?\"");
    // Searches from the back, so an "exit=" printed by the command itself is not mistaken for the
    // marker. Output "error\nexit=7\n" gives status 7 and leaves "error\n". Without a marker the
    // status is -1, which no caller takes for success, and the output stays whole.
    size_t pos = output->rfind("exit=");
    int status = pos == std::string::npos ? -1 : std::atoi(output->c_str() + pos + 5);
    output->erase(pos == std::string::npos ? output->size() : pos);
    return status;
}

// A file that cannot be opened yields an empty string, which then fails the caller's comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(HttpServerTest, CurlFetchesWholeFileRangesAndTheListing)
{
    // The odd 17 bytes keep the size from being a multiple of a round buffer size, so the last
    // piece is a partial one.
    std::string big = Pattern(3 * 1024 * 1024 + 17, 11); // many send passes
    m_dir.WriteFile("root/big.mp4", big);
    std::string url = "http://127.0.0.1:" + std::to_string(m_port);
    std::string out = m_dir.Path() + "/out";
    std::string log;
    ASSERT_EQ(RunLogged("curl -sS --max-time 60 -o '" + out + "' " + url + "/big.mp4", &log), 0) << log;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(ReadFile(out) == big);
    ASSERT_EQ(RunLogged("curl -sS --max-time 60 -r 1000000- -o '" + out + "' " + url + "/big.mp4", &log), 0) << log;
    EXPECT_TRUE(ReadFile(out) == big.substr(1000000));
    ASSERT_EQ(RunLogged("curl -sS --max-time 60 -o '" + out + "' " + url + "/none.mp4", &log), 0) << log;
    std::string page = ReadFile(out);
    // curl stored just the body; wrapping it in a head again allows comparing it with the complete
    // expected response.
    EXPECT_EQ(ListingResponse(), mavora::BuildListingResponse(page));
    EXPECT_NE(page.find("href=\"/big.mp4\""), std::string::npos);
}

TEST_F(HttpServerTest, FfmpegSeeksIntoAClipOverHttp)
{
    // Eight seconds with a key frame at least once a second. Without faststart the MP4 index lies
    // at the end of the file, so ffmpeg has to jump there and back by range requests.
    std::string clip = mavora::test::MakeMedia(
        "http_clip_8s.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 "
                            "-t 8 -c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 32k");
    ASSERT_FALSE(clip.empty());
    fs::copy_file(clip, m_root + "/clip.mp4");
    std::string log;
    // With -ss before -i ffmpeg seeks in the input instead of decoding the first five seconds. The
    // null output decodes the rest and discards it.
    int status = RunLogged("ffmpeg -nostdin -hide_banner -v error -ss 5 -i http://127.0.0.1:" + std::to_string(m_port) +
                         "/clip.mp4 -f null -",
                     &log);
    EXPECT_EQ(status, 0) << log;
    // At log level "error" a clean run prints nothing, so a decoding complaint fails the test even
    // when the exit status is 0.
    EXPECT_EQ(log, "");
}

} // namespace
