// The HTTP file server's request parser, response bytes and path containment,
// without sockets.
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

using mavora::HttpRequest;

namespace {

// Checks, in memory and on temporary folders, the stages that turn raw request bytes into a served
// file. Bytes go into Feed until the status leaves Incomplete. Static helpers then take the target
// and range start out of Header(), DecodeTarget turns a target into a path, and ResolveRequestPath
// or OpenServedFile decides whether a target leads to a regular file beneath the root. The
// response builders are compared with literal text, and listing links are decoded again to show
// that both directions agree. A parser keeps its result once complete, so each new request needs a
// new parser.
TEST(HttpRequestParser, HeaderEndMayArriveInAnyPiece)
{
    const std::string request = "GET /a.mp4 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Every split point, including one inside the blank line.
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        HttpRequest parser;
        HttpRequest::Status first = parser.Feed(request.data(), cut);
        // The request is 32 bytes long, so cuts 0 to 31 leave the first feed incomplete, and cut 0
        // feeds nothing at all. At cut 32 the first feed completes the request and the second
        // passes zero bytes, which must leave the status Complete.
        EXPECT_EQ(first, cut == request.size() ? HttpRequest::Status::Complete : HttpRequest::Status::Incomplete)
            << "cut " << cut;
        EXPECT_EQ(parser.Feed(request.data() + cut, request.size() - cut), HttpRequest::Status::Complete);
        EXPECT_EQ(parser.Header(), request);
    }
    // One byte at a time.
    HttpRequest parser;
    for (char c : request)
        parser.Feed(&c, 1);
    EXPECT_EQ(parser.GetStatus(), HttpRequest::Status::Complete);
    EXPECT_EQ(parser.Header(), request);
}

TEST(HttpRequestParser, HeaderIsCutAtBlankLineAndLaterBytesIgnored)
{
    HttpRequest parser;
    // Both requests arrive in one piece, and only the second has a Range line. If the header ran
    // past the first blank line, the range start below would be 9 instead of 0.
    std::string twoRequests = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nRange: bytes=9-\r\n\r\n";
    EXPECT_EQ(parser.Feed(twoRequests.data(), twoRequests.size()), HttpRequest::Status::Complete);
    EXPECT_EQ(parser.Header(), "GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(HttpRequest::ExtractRangeStart(parser.Header()), 0);
    // Feeding a completed parser is allowed and changes nothing, so a reader may pass on surplus
    // bytes without checking first.
    EXPECT_EQ(parser.Feed("x", 1), HttpRequest::Status::Complete);
}

TEST(HttpRequestParser, EndlessHeaderIsCappedAt64KiB)
{
    HttpRequest parser;
    std::string piece(1024, 'a');
    HttpRequest::Status status = HttpRequest::Status::Incomplete;
    size_t fed = 0;
    // The second condition only ends the loop for a parser that never reports TooLarge; without it
    // such a parser would hang the test instead of failing it.
    while (status == HttpRequest::Status::Incomplete && fed < 10 * HttpRequest::kMaxRequestBytes) {
        status = parser.Feed(piece.data(), piece.size());
        fed += piece.size();
    }
    EXPECT_EQ(status, HttpRequest::Status::TooLarge);
    // TooLarge is reported by the piece that fills the cap, not by the one after it. The equality
    // works because the cap is a multiple of the 1024-byte piece.
    EXPECT_EQ(fed, HttpRequest::kMaxRequestBytes);
    EXPECT_EQ(parser.Text().size(), HttpRequest::kMaxRequestBytes);
    // A huge single piece is not stored beyond the cap either.
    HttpRequest big;
    std::string huge(3 * HttpRequest::kMaxRequestBytes, 'b');
    EXPECT_EQ(big.Feed(huge.data(), huge.size()), HttpRequest::Status::TooLarge);
    EXPECT_EQ(big.Text().size(), HttpRequest::kMaxRequestBytes);
    // A header that ends exactly at the cap is still a request.
    HttpRequest edge;
    // The 24 bytes taken off are the fixed parts: 17 for the request line with its CRLF, 3 for "X:
    // " and 4 for the closing CRLF pair. The buffer is full here just as in the cases above, so
    // the search for the blank line has to win over the cap check.
    std::string exact = "GET /a HTTP/1.1\r\nX: " + std::string(HttpRequest::kMaxRequestBytes - 24, 'c') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), HttpRequest::kMaxRequestBytes);
    EXPECT_EQ(edge.Feed(exact.data(), exact.size()), HttpRequest::Status::Complete);
}

// The target is the second word of the first line, and an empty result means there is none to
// serve. Only GET and HEAD yield one. The version may be missing but the line end may not, so a
// half-received line is not mistaken for a request. Escapes and the query stay in place, as
// DecodeTarget handles them later.
TEST(HttpRequestParser, Target)
{
    struct Case {
        const char* header;
        const char* target;
    } cases[] = {
        {"GET /a.mp4 HTTP/1.1\r\n\r\n", "/a.mp4"},
        {"GET    /a.mp4   HTTP/1.1\r\n\r\n", "/a.mp4"},
        {"GET /a.mp4\r\n\r\n", "/a.mp4"},
        {"GET /dir/%20x.mp4?x=1 HTTP/1.1\r\n\r\n", "/dir/%20x.mp4?x=1"}, // used as sent
        {"GET /\xE4\xB8\xAD\xE6\x96\x87.mp4 HTTP/1.1\r\n\r\n", "/\xE4\xB8\xAD\xE6\x96\x87.mp4"},
        {"GET / HTTP/1.1\r\n\r\n", "/"},
        {"POST /a.mp4 HTTP/1.1\r\n\r\n", ""},
        {"PUT /a.mp4 HTTP/1.1\r\nX: GET /b\r\n\r\n", ""}, // only the first line counts
        {"HEAD /a.mp4 HTTP/1.1\r\n\r\n", "/a.mp4"},
        {"GET /a.mp4 HTTP/1.1\n\n", "/a.mp4"},             // bare LF line ends
        {"GET /a.mp4 HTTP/1.1", ""},                        // no line end
        {"GET \r\n\r\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::ExtractTarget(c.header), c.target) << c.header;
}

// The header ends at an empty line, whether its line ends are LF, CRLF or a mix of both. A lone CR
// ends nothing: "\r\r" stays incomplete, and a final "\r" still waits for its "\n".
TEST(HttpRequestParser, BareLineFeedsEndTheHeaderToo)
{
    struct Case {
        std::string request;
        std::string header; // "" = still incomplete
    } cases[] = {
        {"GET /a HTTP/1.1\nHost: x\n\nrest", "GET /a HTTP/1.1\nHost: x\n\n"},
        {"GET /a HTTP/1.1\nHost: x\n\r\nrest", "GET /a HTTP/1.1\nHost: x\n\r\n"},
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r", ""},
        {"GET /a HTTP/1.1\r\nHost: x\r\n", ""},
        {"GET /a HTTP/1.1\r\r", ""},
    };
    for (const Case& c : cases) {
        // Whole, and one byte at a time (the blank line straddling feeds).
        for (bool bytewise : {false, true}) {
            HttpRequest parser;
            if (bytewise)
                for (char ch : c.request)
                    parser.Feed(&ch, 1);
            else
                parser.Feed(c.request.data(), c.request.size());
            // An incomplete parser must also return an empty Header(), so the one expected string
            // covers both the status and the text. In the bytewise run the bytes of "rest" come
            // after completion and must not be appended.
            EXPECT_EQ(parser.GetStatus() == HttpRequest::Status::Complete, !c.header.empty()) << c.request;
            EXPECT_EQ(parser.Header(), c.header) << c.request;
        }
    }
    EXPECT_EQ(HttpRequest::ExtractRangeStart("GET /a HTTP/1.1\nRange: bytes=77-\n\n"), 77);
    EXPECT_TRUE(HttpRequest::IsHeadRequest("HEAD /a HTTP/1.1\n\n"));
    // The method is read from the first line only, so HEAD inside a later field does not count. As
    // with the target, a first line without its line end is not judged yet.
    EXPECT_FALSE(HttpRequest::IsHeadRequest("GET /a HTTP/1.1\r\nX: HEAD \r\n\r\n"));
    EXPECT_FALSE(HttpRequest::IsHeadRequest("HEAD /a HTTP/1.1"));
}

// Decoding removes the query first and then resolves the escapes, so an escaped "?" can still be
// part of a name. It does not judge where the path leads: "/%2e%2e/" becomes "/../" and is left to
// the path check. Only an encoded slash, a NUL byte or a malformed escape is refused.
TEST(HttpRequestParser, DecodeTarget)
{
    struct Case {
        // A view carries its own length, which the case with a raw NUL needs: its 7 bytes would
        // end after "/a" if read as a C string.
        std::string_view raw;
        // No value means refused, which differs from the empty path that an empty target decodes
        // to.
        std::optional<std::string> path;
    } cases[] = {
        {"/My%20Clip.mp4", "/My Clip.mp4"},
        {"/Track%20%231.mp4", "/Track #1.mp4"},
        {"/Caf%C3%A9%20%E8%A7%86%E9%A2%91.mp4", "/Caf\xC3\xA9 \xE8\xA7\x86\xE9\xA2\x91.mp4"},
        {"/caf%c3%a9.mp4", "/caf\xC3\xA9.mp4"},        // lower-case hex
        {"/a.mp4?start=10&x=%2F", "/a.mp4"},              // the query is cut off first
        {"/plain.mp4", "/plain.mp4"},
        {"/%2e%2e/secret.mp4", "/../secret.mp4"},         // decoded, then judged by containment
        {"/a%2Fb.mp4", std::nullopt},                     // a hidden separator
        {"/a%2fb.mp4", std::nullopt},
        {"/a%00.mp4", std::nullopt},
        {std::string_view("/a\0.mp4", 7), std::nullopt},
        {"/100%.mp4", std::nullopt},                      // malformed: the raw form is tried instead
        {"/a%4", std::nullopt},
        {"/a%G0.mp4", std::nullopt},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::DecodeTarget(c.raw), c.path) << c.raw;
}

// The result is the first byte to send, with 0 standing for a missing or unusable range, so a bad
// Range line leads to the whole file and not to an error. A usable start needs digits, optionally
// after spaces or a plus sign, and a "-" behind them. Of several ranges the first one counts.
TEST(HttpRequestParser, RangeStart)
{
    // A start too large for 64 bits is held at this maximum; wrapping could turn it into a
    // negative or a plausible small offset.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* header;
        int64_t start;
    } cases[] = {
        {"GET /a HTTP/1.1\r\n\r\n", 0},
        {"GET /a HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", 1000},
        {"GET /a HTTP/1.1\r\nRange: bytes=1000-1999\r\n\r\n", 1000},
        {"GET /a HTTP/1.1\r\nrange: BYTES=0-\r\n\r\n", 0},
        {"GET /a HTTP/1.1\r\nRANGE: Bytes=77-\r\n\r\n", 77},
        {"GET /a HTTP/1.1\r\nRange: bytes=-500\r\n\r\n", 0},            // suffix range
        {"GET /a HTTP/1.1\r\nRange: bytes=1000\r\n\r\n", 0},            // no "-"
        {"GET /a HTTP/1.1\r\nRange: bytes= 42 -\r\n\r\n", 42},
        {"GET /a HTTP/1.1\r\nRange: 12-\r\n\r\n", 12},                  // no unit
        {"GET /a HTTP/1.1\r\nRange: bytes=+7-\r\n\r\n", 7},
        {"GET /a HTTP/1.1\r\nRange: bytes=x5-\r\n\r\n", 0},             // no leading digits
        {"GET /a HTTP/1.1\r\nRange: bytes=3221225472-\r\n\r\n", 3221225472LL}, // past 2^31
        {"GET /a HTTP/1.1\r\nRange: bytes=99999999999999999999999-\r\n\r\n", kMax},
        {"GET /a HTTP/1.1\r\nRange: bytes=1-2, 5-\r\n\r\n", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::ExtractRangeStart(c.header), c.start) << c.header;
}

TEST(HttpResponseBytes, FileHead)
{
    // The arguments are the start offset and the full file size. Start 0 gives a plain 200 without
    // a Content-Range line.
    EXPECT_EQ(mavora::BuildFileHead(0, 5000),
              "HTTP/1.1 200\r\n"
              "Content-Type: video/mp4\r\n"
              "Accept-Ranges: bytes\r\n"
              "Last-Modified: Mon, 08 Aug 2011 10:33:15 GMT\r\n"
              "Content-Length: 5000\r\n"
              "Server: lighttpd/1.5.0\r\n\r\n");
    // A later start gives a 206 whose length is size minus start, 5000 - 1000 = 4000. The last
    // byte position is inclusive, hence 4999.
    EXPECT_EQ(mavora::BuildFileHead(1000, 5000),
              "HTTP/1.1 206 Partial Content\r\n"
              "Content-Type: video/mp4\r\n"
              "Accept-Ranges: bytes\r\n"
              "Last-Modified: Mon, 08 Aug 2011 10:33:15 GMT\r\n"
              "Content-Range: bytes 1000-4999/5000\r\n"
              "Content-Length: 4000\r\n"
              "Server: lighttpd/1.5.0\r\n\r\n");
    // Start equal to the size: an empty 206.
    std::string atEnd = mavora::BuildFileHead(5000, 5000);
    // With nothing left to send, the inclusive end falls one below the start, 4999 against 5000,
    // and the length is 0, not negative.
    EXPECT_NE(atEnd.find("Content-Range: bytes 5000-4999/5000\r\nContent-Length: 0\r\n"), std::string::npos);
    // Beyond 32 bits.
    const int64_t size = 3LL << 30;
    // The size is 3221225472, more than a signed 32-bit integer can hold, so arithmetic narrowed
    // to int would show up here as wrong or negative numbers.
    std::string big = mavora::BuildFileHead(size - 10, size);
    EXPECT_NE(big.find("Content-Range: bytes 3221225462-3221225471/3221225472\r\nContent-Length: 10\r\n"),
              std::string::npos);
    EXPECT_NE(mavora::BuildFileHead(0, size).find("Content-Length: 3221225472\r\n"), std::string::npos);
}

TEST(HttpResponseBytes, ListingPageEscapesNamesAndCountsUtf8Bytes)
{
    const std::string root = "/srv/media";
    // The root is cut off each full path, so links are relative to the served folder and do not
    // reveal where it lies. The third name tries to close the attribute and open a script element.
    std::string page = mavora::BuildListingPage(root, {root + "/a.mp4", root + "/sub/\xE4\xB8\xAD.mkv",
                                                       root + "/x\"><script>&.avi"});
    // Each name is written in two forms. The link is percent-encoded and then markup-escaped,
    // which is why "&" appears there as "&amp;" and the quote as "%22". The visible text is only
    // markup-escaped and keeps its UTF-8 bytes.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\t\t "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"
        "<head><title>11111111</title></head><body>"
        "<li><a href=\"/a.mp4\"><b>http:///a.mp4</b></a> </li>\r\n"
        "<li><a href=\"/sub/%E4%B8%AD.mkv\"><b>http:///sub/\xE4\xB8\xAD.mkv</b></a> </li>\r\n"
        "<li><a href=\"/x%22%3E%3Cscript%3E&amp;.avi\"><b>http:///x&quot;&gt;&lt;script&gt;&amp;.avi</b></a> "
        "</li>\r\n"
        "</body></html>\r\n\r\n";
    EXPECT_EQ(page, expected);

    std::string response = mavora::BuildListingResponse(page);
    // The length is written with a leading zero, so a 700-byte page would give 0700. It counts
    // bytes, so the one Chinese character in the visible text adds three.
    std::string head = "HTTP/1.1 200 \r\nContent-Type: text/html\r\nContent-Length: 0" + std::to_string(page.size()) +
                       "\r\nServer: lighttpd/1.5.0\r\n\r\n";
    EXPECT_EQ(response, head + page);

    // The apostrophe stays as it is, which suffices while the page puts its attribute values in
    // double quotes.
    EXPECT_EQ(mavora::EscapeMarkup("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");

    // Links: what a path may hold stays, everything else is escaped, and
    // every link decodes back to its name.
    struct Case {
        const char* name;
        const char* href;
    } links[] = {
        {"/My Clip.mp4", "/My%20Clip.mp4"},
        {"/Track #1.mp4", "/Track%20%231.mp4"},
        {"/Caf\xC3\xA9 \xE8\xA7\x86\xE9\xA2\x91.mp4", "/Caf%C3%A9%20%E8%A7%86%E9%A2%91.mp4"},
        {"/a?b%c.mp4", "/a%3Fb%25c.mp4"},
        {"/sub/A-Z_a.z~0!$&'()*+,;=:@.mp4", "/sub/A-Z_a.z~0!$&'()*+,;=:@.mp4"},
        {"/tab\tquote\"<>\\^`{|}.mp4", "/tab%09quote%22%3C%3E%5C%5E%60%7B%7C%7D.mp4"},
    };
    for (const Case& c : links) {
        EXPECT_EQ(mavora::PercentEncodePath(c.name), c.href) << c.name;
        // The round trip depends on "%" and "?" being encoded themselves: a bare "?" would cut the
        // name off as a query, and a bare "%c." would be a malformed escape.
        EXPECT_EQ(HttpRequest::DecodeTarget(c.href), std::optional<std::string>(c.name)) << c.name;
    }
}

// Two functions answer the same question, one by returning a path and one by opening the file, and
// each case is put to both so that they cannot drift apart.
TEST(HttpRequestPath, ServesOnlyRegularFilesInsideRoot)
{
    namespace fs = std::filesystem;
    mavora::test::TempDir outside;
    std::string secret = outside.WriteFile("secret.mp4", "secret");
    mavora::test::TempDir dir;
    std::string root = dir.Path() + "/root";
    std::string file = dir.WriteFile("root/a.mp4", "a");
    std::string nested = dir.WriteFile("root/sub/b.mp4", "b");
    dir.WriteFile("root2/c.mp4", "c"); // sibling sharing the prefix
    dir.WriteFile("d.mp4", "d");
    // Two links lead out of the root, one to a file and one to a folder, and the third stays
    // inside. Comparing path text alone would accept all three.
    ASSERT_EQ(symlink(secret.c_str(), (root + "/link.mp4").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (root + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), (root + "/inner.mp4").c_str()), 0);

    // Forty steps up are more than the folder depth, and ".." at the filesystem root stays there,
    // so the path would reach the secret file from wherever the root folder lies.
    std::string manyUp = "/";
    for (int i = 0; i < 40; ++i)
        manyUp += "../";

    struct Case {
        // A std::string can hold the NUL of the last case, given with its full 19 bytes. A C call
        // would stop at the NUL and see "/a.mp4", a file that exists, so the target has to be
        // refused before that.
        std::string target;
        std::string served; // "" = not served
    } cases[] = {
        {"/a.mp4", file},
        {"//a.mp4", file},
        {"/sub/../a.mp4", file},
        {"/./sub//b.mp4", nested},
        {"/inner.mp4", file},  // a link that stays inside
        {"/missing.mp4", ""},
        {"/", ""},             // the root folder itself
        {"", ""},
        {"/sub", ""},
        {"/../d.mp4", ""},
        {"/../root2/c.mp4", ""},
        {"2/c.mp4", ""},       // root + "2/c.mp4" is the sibling folder
        {"/link.mp4", ""},     // a link pointing out
        {"/linkdir/secret.mp4", ""},
        {manyUp + secret.substr(1), ""},
        {std::string("/a.mp4\0/../../d.mp4", 19), ""},
    };
    for (const Case& c : cases) {
        std::string served = mavora::ResolveRequestPath(root, c.target);
        // The resolver returns the path with links resolved, so the expected one is made canonical
        // too; the temporary folder may itself be reached through a link.
        EXPECT_EQ(served, c.served.empty() ? "" : fs::canonical(c.served).string()) << c.target;
        // The open beneath root agrees: the same file, or nothing.
        mavora::UniqueFd fd = mavora::OpenServedFile(root, c.target);
        EXPECT_EQ(fd.Valid(), !c.served.empty()) << c.target;
        if (fd && !c.served.empty()) {
            struct stat opened {}, expected {};
            ASSERT_EQ(fstat(fd.Get(), &opened), 0);
            ASSERT_EQ(stat(c.served.c_str(), &expected), 0);
            // Comparing inodes shows which file was really opened, so "/inner.mp4" must give the
            // same file as "/a.mp4".
            EXPECT_EQ(opened.st_ino, expected.st_ino) << c.target;
        }
    }
    // A relative link that climbs out, and a special file, are refused too.
    ASSERT_EQ(symlink("../d.mp4", (root + "/up.mp4").c_str()), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, and none exists here, so
    // opening it that way would hang the test.
    ASSERT_EQ(mkfifo((root + "/pipe.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(mavora::OpenServedFile(root, "/up.mp4").Valid());
    EXPECT_FALSE(mavora::OpenServedFile(root, "/pipe.mp4").Valid());
    // An empty root must refuse all targets; simply joined, it would turn "/a.mp4" into an
    // absolute path on the machine.
    EXPECT_FALSE(mavora::OpenServedFile("", "/a.mp4").Valid());
}

} // namespace
