// mavora-device: drives the play service and the player from a shell, the way
// a device on the network does.
#include "control/UdpSocket.h"
#include "device/ControlClient.h"
#include "device/DeviceNet.h"
#include "device/HttpFetch.h"
#include "device/MediaFetch.h"
#include "platform/TextConv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace mavora::device;

namespace {

constexpr uint16_t kMediaPort = 8888;
constexpr uint16_t kHttpPort = 2888;

const char* const kUsage =
    "usage: mavora-device COMMAND [OPTIONS]\n"
    "\n"
    "Drives a play service or player on this machine or the network, as a device does.\n"
    "\n"
    "commands:\n"
    "  discover [ADDRESS]           find services (UDP 1999) and players (UDP 2000)\n"
    "  list HOST                    the files HOST shares, one a line\n"
    "  play HOST FILE               ask HOST to play FILE\n"
    "  fetch HOST FILE              pull FILE over HTTP (2888) or the media protocol (8888)\n"
    "\n"
    "'mavora-device COMMAND --help' describes each command.\n"
    "exit codes: 0 done, 1 no answer (time-out, refused, connection lost), 2 bad command line,\n"
    "            3 host unknown, 4 the file is not served\n";

// Also the list of valid commands: main refuses a word that has no entry here before it chooses a
// Run function. A new command needs both an entry and a branch in main, since main hands whatever
// its branches leave over to RunFetch.
const std::map<std::string, const char*> kCommandHelp = {
    {"discover",
     "usage: mavora-device discover [ADDRESS] [--timeout SECONDS]\n"
     "\n"
     "Sends a discovery request to UDP 1999 (service) and 2000 (player) of ADDRESS, or, without\n"
     "ADDRESS, to the broadcast address of every interface that is up and to 127.0.0.1. Prints\n"
     "one line for each that answered: its kind, its address and port, and how it saw us.\n"
     "Waits the whole time-out (default 1 s); exit code 1 when nothing answered.\n"},
    {"list",
     "usage: mavora-device list HOST [--player] [--json] [--timeout SECONDS]\n"
     "\n"
     "Prints the catalogue of the service on HOST (of its player with --player), one full path a\n"
     "line in the order the host sends them, or a JSON array of the paths with --json.\n"
     "An empty catalogue prints nothing (exit code 0), after asking twice: a host under load\n"
     "drops catalogue requests silently. A host that does not answer within the time-out\n"
     "(default 2 s) is an error.\n"},
    {"play",
     "usage: mavora-device play HOST FILE [--from SERVER] [--player] [--no-check] [--timeout SECONDS]\n"
     "\n"
     "Asks the service on HOST (its player with --player) to play FILE, a path as 'list' prints\n"
     "it, streamed from the media server of SERVER (default: HOST). First checks that SERVER's\n"
     "media server describes FILE (skip with --no-check) and that HOST answers; the request\n"
     "itself has no reply. A name with a double quote cannot be asked for.\n"},
    {"fetch",
     "usage: mavora-device fetch HOST FILE [-o OUT] [--range A-B] [--timeout SECONDS]\n"
     "       mavora-device fetch HOST FILE --packets [-o OUT] [--window N] [--timeout SECONDS]\n"
     "\n"
     "Over HTTP (TCP 2888): FILE is a name below the server's folder ~/DOZudevuve (a full path\n"
     "through a DOZudevuve folder, as 'list' prints it, is cut to the part below it). The bytes\n"
     "go to OUT ('-': standard output), by default to FILE's base name in this folder, which must\n"
     "not exist yet. --range A-B (or A-) fetches bytes A to B.\n"
     "\n"
     "With --packets, over the media protocol (TCP 8888): describes FILE (a path as 'list'\n"
     "prints it), then fetches its packets to the end with N requests under way (default 16),\n"
     "and reports packets, bytes and the rate. The packets' payloads, one after the other, go\n"
     "to OUT when given.\n"
     "\n"
     "The report goes to standard output (to standard error when OUT is '-').\n"},
};

// The command line split up but not yet judged: CheckOptions and the Run functions decide which
// options and how many positional words a command takes. An option given twice keeps its last
// value.
struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // name -> value ("" for flags)
};

// Options that take a value.
bool TakesValue(const std::string& name)
{
    return name == "--timeout" || name == "--from" || name == "-o" || name == "--range" || name == "--window";
}

// Sorts the words into command, positional words and options, wherever the options stand. For
// "fetch h f --range=5-9 -o out" the command is fetch, the positional words are h and f, and the
// options are --range with 5-9 and -o with out. Option names are not checked here, so an unknown
// one is reported later, with the command's name.
Arguments ParseArguments(int argc, char** argv)
{
    Arguments a;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // After "--" a word that starts with a dash is positional, which is how a file with such a
        // name can be given. A lone "-" is positional anyway, because an option needs more than
        // one character.
        if (!onlyPositional && word == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && word.size() > 1 && word[0] == '-') {
            std::string name = word, value;
            // Only long options may carry their value after an equals sign, and the first such
            // sign splits them. A short form such as -o=x stays whole and ends up as an unknown
            // option.
            if (size_t eq = word.find('='); eq != std::string::npos && word.rfind("--", 0) == 0) {
                name = word.substr(0, eq);
                value = word.substr(eq + 1);
            } else if (TakesValue(name)) {
                if (i + 1 >= argc)
                    throw DeviceError(kExitUsage, name + " needs a value");
                // The next word is taken as it is, even if it starts with a dash; "-o -" depends
                // on this.
                value = argv[++i];
            }
            a.options[name] = value;
        } else if (a.command.empty()) {
            a.command = word;
        } else {
            a.positional.push_back(word);
        }
    }
    return a;
}

// Each Run function calls this first, so a wrong command line is refused before any host is
// resolved. --timeout is accepted for every command and need not be in `allowed`.
void CheckOptions(const Arguments& a, std::initializer_list<const char*> allowed, size_t minArgs, size_t maxArgs)
{
    for (const auto& [name, value] : a.options) {
        bool ok = name == "--timeout";
        for (const char* n : allowed)
            ok = ok || name == n;
        if (!ok)
            throw DeviceError(kExitUsage, "unknown option for " + a.command + ": " + name);
    }
    // The first positional word is HOST and the second FILE, so the count tells which is missing:
    // with a minimum of 2 and one word given, it is FILE.
    if (a.positional.size() < minArgs)
        throw DeviceError(kExitUsage, a.command + ": missing " + (a.positional.empty() ? "HOST" : "FILE"));
    // Index maxArgs is the first word too many, and it exists because the size is greater than
    // maxArgs.
    if (a.positional.size() > maxArgs)
        throw DeviceError(kExitUsage, a.command + ": unexpected argument " + a.positional[maxArgs]);
}

double Timeout(const Arguments& a, double fallback)
{
    auto it = a.options.find("--timeout");
    if (it == a.options.end())
        return fallback;
    char* end = nullptr;
    double seconds = std::strtod(it->second.c_str(), &end);
    // *end refuses trailing text such as "2s". Writing the test as !(seconds > 0) also refuses
    // "nan", for which every comparison is false; "inf" fails the upper limit.
    if (it->second.empty() || *end || !(seconds > 0) || seconds > 3600)
        throw DeviceError(kExitUsage, "--timeout takes seconds, more than 0 and at most 3600");
    return seconds;
}

bool Has(const Arguments& a, const char* name)
{
    return a.options.count(name) != 0;
}

int RunDiscover(const Arguments& a)
{
    CheckOptions(a, {}, 0, 1);
    std::vector<in_addr> targets;
    if (!a.positional.empty()) {
        // Port 0 is a placeholder: only the address is kept, and Discover fills in both control
        // ports itself.
        targets.push_back(ResolveHost(a.positional[0], 0).sin_addr);
    } else {
        targets = BroadcastAddresses();
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        targets.push_back(loopback);
    }
    std::vector<DiscoveryAnswer> answers = Discover(targets, Timeout(a, 1.0));
    for (const DiscoveryAnswer& answer : answers)
        std::printf("%-8s %s (sees us as %s)\n", answer.kind.c_str(), EndpointText(answer.from).c_str(),
                    answer.seenAs.c_str());
    // An empty result becomes an exception so that main prints the message and returns exit code
    // 1, while an empty catalogue in RunList counts as success.
    if (answers.empty())
        throw DeviceError(kExitNoAnswer, "no service or player answered within the time-out");
    return kExitOk;
}

uint16_t ControlPort(const Arguments& a)
{
    return Has(a, "--player") ? PLAYER_CONTROL_PORT : SERVICE_CONTROL_PORT;
}

// An empty catalogue prints nothing as text but "[]" with --json, so a JSON reader always gets a
// complete array.
int RunList(const Arguments& a)
{
    CheckOptions(a, {"--player", "--json"}, 1, 1);
    sockaddr_in control = ResolveHost(a.positional[0], ControlPort(a));
    std::vector<std::string> entries = ListCatalogue(control, Timeout(a, 2.0));
    if (Has(a, "--json")) {
        std::fputs(JsonArray(entries).c_str(), stdout); // JSON is UTF-8, as on the wire
    } else {
        // The entries arrive as UTF-8 and are converted for the terminal here; the JSON branch
        // leaves them alone.
        for (const std::string& entry : entries)
            std::printf("%s\n", mavora::Utf8ToLocal(entry).c_str());
    }
    return kExitOk;
}

// The checks run from cheap to costly: the request is built first, which refuses a bad name, then
// the media server is asked, and only then does the control endpoint get the request. An exception
// at any step means that nothing was asked to play.
int RunPlay(const Arguments& a)
{
    CheckOptions(a, {"--player", "--from", "--no-check"}, 2, 2);
    double timeout = Timeout(a, 2.0);
    const std::string& host = a.positional[0];
    std::string file = mavora::LocalToUtf8(a.positional[1]);
    auto from = a.options.find("--from");
    // The server is resolved on this machine and goes into the request as a dotted address, so
    // HOST never has to look up the name given with --from.
    sockaddr_in server = ResolveHost(from != a.options.end() ? from->second : host, kMediaPort);
    std::string request = PlayRequestText(file, DottedAddress(server), static_cast<long>(std::time(nullptr)),
                                          static_cast<int>(getpid()));
    sockaddr_in control = ResolveHost(host, ControlPort(a));
    // The description itself is not used: the call is here for the exception that stops the
    // command.
    if (!Has(a, "--no-check"))
        DescribeFile(server, file, timeout);
    SendPlayRequest(control, request, timeout);
    std::printf("asked the %s at %s to play %s from %s\n", Has(a, "--player") ? "player" : "service",
                EndpointText(control).c_str(), a.positional[1].c_str(), DottedAddress(server).c_str());
    return kExitOk;
}

// The output of fetch: standard output, a file, or nothing. A file is
// written under a temporary name beside it and renamed over it at the end, so
// a failed fetch leaves an existing file as it was and no partial file behind.
class Output {
public:
    // Settles the destination before any data is fetched, so a path that cannot be written fails
    // early. An empty path leaves File() null, which stands for no output; "-" borrows standard
    // output.
    Output(const std::string& path, bool mustBeNew)
    {
        if (path.empty())
            return;
        if (path == "-") {
            m_pFile = stdout;
            return;
        }
        struct stat st {};
        bool exists = stat(path.c_str(), &st) == 0;
        if (exists && mustBeNew)
            throw DeviceError(kExitUsage, "cannot write " + path + ": it exists already (name another with -o)");
        int fd;
        if (exists && !S_ISREG(st.st_mode)) {
            // Renaming over a device or pipe would replace it with a regular file, so it is opened
            // directly. m_strTemp stays empty, which tells Finish and the destructor that there is
            // nothing to rename or remove.
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC); // a device or pipe: written as it is
        } else {
            // The temporary file lies in the same folder as the target because rename cannot cross
            // file systems. mkostemp replaces the six X in place, so m_strTemp then holds the real
            // name. It creates the file for the owner alone, hence the fchmod below: an existing
            // file's mode is carried over, a new file gets 0644.
            m_strTemp = path + ".part-XXXXXX";
            fd = mkostemp(m_strTemp.data(), O_CLOEXEC);
            if (fd < 0)
                m_strTemp.clear();
            else
                fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
        }
        if (fd < 0)
            throw DeviceError(kExitUsage, "cannot write " + path + ": " + std::strerror(errno));
        m_pFile = fdopen(fd, "wb");
        m_strPath = path;
    }
    // Runs on success and on failure alike. m_strTemp is still set only if Finish did not get as
    // far as the rename, and then the partial file is removed.
    ~Output()
    {
        if (m_pFile && m_pFile != stdout)
            std::fclose(m_pFile);
        if (!m_strTemp.empty())
            unlink(m_strTemp.c_str()); // not finished
    }
    std::FILE* File() const { return m_pFile; }
    // Call once, after the last byte is written; without it a file output is thrown away. The
    // order matters: the data is flushed and the file closed, each checked for errors such as a
    // full disk, before rename puts it under the final name.
    void Finish()
    {
        if (m_pFile && std::fflush(m_pFile) != 0)
            throw DeviceError(kExitNoAnswer, "cannot write the output: " + std::string(std::strerror(errno)));
        if (!m_strTemp.empty()) {
            if (std::fclose(m_pFile) != 0) {
                // fclose releases the stream even when it fails, so the pointer is cleared before
                // the throw; otherwise the destructor would close it a second time.
                m_pFile = nullptr;
                throw DeviceError(kExitNoAnswer, "cannot write the output: " + std::string(std::strerror(errno)));
            }
            m_pFile = nullptr;
            if (rename(m_strTemp.c_str(), m_strPath.c_str()) != 0)
                throw DeviceError(kExitNoAnswer, "cannot write " + m_strPath + ": " + std::strerror(errno));
            m_strTemp.clear();
        }
    }
    // Where the report goes: not into the fetched bytes.
    std::FILE* ReportStream() const { return m_pFile == stdout ? stderr : stdout; }

private:
    // Null when there is no output, and again once Finish has closed a temporary file. Standard
    // output is borrowed and is not closed here.
    std::FILE* m_pFile = nullptr;
    std::string m_strPath;
    std::string m_strTemp; // the temporary file until Finish renamed it
};

// "a/b.mp4" gives "b.mp4"; a path without a slash comes back unchanged.
std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two separate fetches share this command. Each has its own option list, so --range together with
// --packets, or --window without it, is refused as unknown.
int RunFetch(const Arguments& a)
{
    bool packets = Has(a, "--packets");
    if (packets)
        CheckOptions(a, {"--packets", "-o", "--window"}, 2, 2);
    else
        CheckOptions(a, {"-o", "--range"}, 2, 2);
    double timeout = Timeout(a, 2.0);
    const std::string& host = a.positional[0];
    std::string file = mavora::LocalToUtf8(a.positional[1]);
    auto o = a.options.find("-o");

    if (packets) {
        PacketFetchOptions options;
        options.timeout = timeout;
        if (auto w = a.options.find("--window"); w != a.options.end()) {
            options.window = std::atoi(w->second.c_str());
            // atoi stops at the first character that is not a digit and would read "12x" as 12, so
            // the text is checked as well. An empty value reads as 0 and fails the lower limit.
            if (options.window < 1 || options.window > 1000 || w->second.find_first_not_of("0123456789") != std::string::npos)
                throw DeviceError(kExitUsage, "--window takes a number from 1 to 1000");
        }
        sockaddr_in server = ResolveHost(host, kMediaPort);
        // Without -o the path is empty, and the packets are fetched only to be counted and timed.
        // An existing file may be replaced here, because the user named it.
        Output out(o != a.options.end() ? o->second : std::string(), false);
        options.out = out.File();
        PacketFetchResult r = FetchPackets(server, file, options);
        // Comes before the report, so no success is printed for output that could not be written.
        out.Finish();
        // Finish leaves m_pFile pointing at standard output for "-o -", so the report still goes
        // to standard error there.
        std::FILE* report = out.ReportStream();
        std::fputs(DescribeText(r.description).c_str(), report);
        // Keeps the divisions below from dividing by zero when the fetch took no measurable time;
        // the time line prints the measured value.
        double seconds = r.seconds > 0 ? r.seconds : 1e-9;
        std::fprintf(report, "packets: %llu (video %llu, audio %llu), payload %llu bytes, %llu bytes on the wire\n",
                     static_cast<unsigned long long>(r.packets), static_cast<unsigned long long>(r.videoPackets),
                     static_cast<unsigned long long>(r.audioPackets), static_cast<unsigned long long>(r.payloadBytes),
                     static_cast<unsigned long long>(r.wireBytes));
        std::fprintf(report, "time: describe %.3f s, fetch %.3f s (%d requests under way)\n", r.describeSeconds, r.seconds,
                     options.window);
        // The transfer rate counts bytes on the wire, the media's bit rate only payload. For
        // example, 50,000,000 wire bytes in 4 s print 12.50 MB/s; 30,000,000 payload bytes of a
        // medium lasting 120 s are 2.000 Mbit/s, and fetching it in 4 s is 30.0x real time.
        std::fprintf(report, "rate: %.0f packets/s, %.2f MB/s", r.packets / seconds, r.wireBytes / seconds / 1e6);
        if (r.mediaSeconds > 0)
            std::fprintf(report, "; the media lasts %.2f s at %.3f Mbit/s: %.1fx real time", r.mediaSeconds,
                         r.payloadBytes * 8 / r.mediaSeconds / 1e6, r.mediaSeconds / seconds);
        std::fprintf(report, "\n");
        if (r.malformed)
            std::fprintf(report, "malformed packages dropped: %llu\n", static_cast<unsigned long long>(r.malformed));
        return kExitOk;
    }

    std::optional<ByteRange> range;
    if (auto r = a.options.find("--range"); r != a.options.end()) {
        range = ParseByteRange(r->second);
        if (!range)
            throw DeviceError(kExitUsage, "--range takes A-B or A- (byte offsets, A at most B)");
    }
    std::string target = HttpTarget(file);
    sockaddr_in server = ResolveHost(host, kHttpPort);
    bool explicitOut = o != a.options.end();
    // A name derived from FILE must not exist yet, so that a fetch cannot overwrite a file the
    // user did not mention; one given with -o may be replaced. If FetchHttp throws, the destructor
    // of `out` removes the partial file.
    Output out(explicitOut ? o->second : mavora::Utf8ToLocal(BaseName(file)), !explicitOut);
    HttpFetchResult r = FetchHttp(server, target, range, out.File(), timeout);
    out.Finish();
    double seconds = r.seconds > 0 ? r.seconds : 1e-9;
    std::fprintf(out.ReportStream(), "HTTP %d: %llu bytes of %llu in %.3f s, %.2f MB/s\n", r.status,
                 static_cast<unsigned long long>(r.bytes), static_cast<unsigned long long>(r.fileSize), r.seconds,
                 r.bytes / seconds / 1e6);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // A program starts in the C locale. The user's own is set before anything that depends on it,
    // such as the strerror texts in error messages.
    std::setlocale(LC_ALL, "");
    // By default, writing to a closed pipe or connection would kill the process at once and leave
    // the temporary file of Output behind. With the signal ignored the write fails with an error
    // instead, and destructors still run.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the try block so that the handler can name the command. If ParseArguments
    // itself throws, this is still empty and the hint about --help is left out.
    Arguments a;
    try {
        a = ParseArguments(argc, argv);
        bool help = Has(a, "--help") || Has(a, "-h");
        // Usage that was asked for goes to standard output with exit code 0; a missing command
        // prints the same text to standard error with exit code 2.
        if (a.command.empty() || a.command == "help") {
            std::fputs(kUsage, help || a.command == "help" ? stdout : stderr);
            return help || a.command == "help" ? kExitOk : kExitUsage;
        }
        auto helpText = kCommandHelp.find(a.command);
        if (helpText == kCommandHelp.end())
            throw DeviceError(kExitUsage, "unknown command: " + a.command + " (see mavora-device --help)");
        // Handled before the command runs, so "list --help" works without a HOST and CheckOptions
        // does not have to know the help options.
        if (help) {
            std::fputs(helpText->second, stdout);
            return kExitOk;
        }
        if (a.command == "discover")
            return RunDiscover(a);
        if (a.command == "list")
            return RunList(a);
        if (a.command == "play")
            return RunPlay(a);
        return RunFetch(a);
    } catch (const DeviceError& e) {
        // Standard output may be buffered; flushing it first keeps lines already printed ahead of
        // the error message when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "mavora-device: %s\n", e.what());
        if (e.Code() == kExitUsage && !a.command.empty() && kCommandHelp.count(a.command))
            std::fprintf(stderr, "see: mavora-device %s --help\n", a.command.c_str());
        return e.Code();
    }
}
