// engine_av_probe: when a beep is heard and when a flash is shown, for the
// A/V offset benchmark of bench/engine/run.sh. It never links the engine, so
// it measures the engine and a peer player the same way.
//
//   engine_av_probe listen FIFO RATE CHANNELS [FRAMEDIR] [SECONDS]
//       FIFO is the file the SDL "disk" audio driver writes to
//       (SDL_DISKAUDIOFILE); the driver is made to write each device period
//       with one write() (UnbufferedDisk.c, preloaded), then sleeps one period
//       and fills the next, so it consumes sound at the device's rate. Each
//       read is time-stamped on arrival: sample i of a period is taken as
//       heard at arrival + i / RATE; a read that holds several periods (the
//       probe was late) dates them back one period each. A beep is a sample of magnitude above
//       8000 (signed 16-bit) after at least 300 ms of quiet.
//       FRAMEDIR, when given, receives one BMP per presented picture (SDL's
//       dummy video driver with SDL_VIDEO_DUMMY_SAVE_FRAMES=1, cwd FRAMEDIR);
//       a picture is shown when its file is closed (inotify), and a flash is
//       a white centre pixel after a dark one. Files are removed once read.
//       The probe creates FIFO.ready once it watches, and ends when the
//       writer closes the FIFO (or after SECONDS, default 120). Prints
//           beep <CLOCK_MONOTONIC us> <device stall in the second before, us>
//           flash <us> <longest gap between pictures in the second before, us>
//           reads <n> period_bytes <first read> usual_read <bytes> late_reads <n>
//
//   engine_av_probe offsets FILE...
//       Pairs every "flash" line with the nearest "beep" line (within 500 ms)
//       of the files and prints offset = flash - beep per pair (positive:
//       the picture comes after the sound; "*" marks a pair the machine
//       disturbed: in the second before, the device stalled over 40 ms beyond
//       its period or no picture came for over 100 ms), then pairs, mean, median, the 95th percentile of |offset| and
//       the largest |offset| in milliseconds, for all pairs ("all") and for
//       those after the first second that nothing disturbed ("steady").
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kLoud = 8000;
constexpr int64_t kQuietUs = 300000;
constexpr int64_t kPairWindowUs = 500000;
// How far before a beep or a flash a stall is looked for.
constexpr int64_t kStallLookbackUs = 1000000;
// A pair is disturbed by the machine when, in the second before, the device
// stalled this long beyond its period, or no picture came for this long.
constexpr int64_t kDeviceStallUs = 40000;
constexpr int64_t kPictureGapUs = 100000;

int64_t NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The longest step between consecutive times of `times` (ascending) that ends in (from, to].
int64_t LongestGap(const std::vector<int64_t>& times, int64_t from, int64_t to)
{
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] > from && times[i] <= to)
            longest = std::max(longest, times[i] - times[i - 1]);
    }
    return longest;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// 1 when the centre pixel of a 24- or 32-bit BMP is white, 0 when not, -1 unreadable.
int CentreIsWhite(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return -1;
    const uint32_t offset = Le32(b, 10);
    const int32_t width = static_cast<int32_t>(Le32(b, 18));
    const int32_t height = std::abs(static_cast<int32_t>(Le32(b, 22)));
    const int bpp = b[28] | b[29] << 8;
    if (width < 1 || height < 1 || (bpp != 24 && bpp != 32))
        return -1;
    const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    const size_t at = offset + static_cast<size_t>(height / 2) * stride + static_cast<size_t>(width / 2) * (bpp / 8);
    if (at + 3 > b.size())
        return -1;
    return b[at] > 200 && b[at + 1] > 200 && b[at + 2] > 200 ? 1 : 0;
}

int Listen(const char* fifo, int rate, int channels, const char* frameDir, int seconds)
{
    const int frameBytes = channels * 2;
    if (rate < 1 || channels < 1) {
        std::fprintf(stderr, "bad format\n");
        return 64;
    }
    // Non-blocking open: the writer may come later; poll reports data or its close.
    int audio = open(fifo, O_RDONLY | O_NONBLOCK);
    if (audio < 0) {
        std::perror(fifo);
        return 1;
    }
    int notify = -1;
    if (frameDir) {
        notify = inotify_init1(IN_NONBLOCK);
        if (notify < 0 || inotify_add_watch(notify, frameDir, IN_CLOSE_WRITE) < 0) {
            std::perror(frameDir);
            return 1;
        }
    }
    std::fclose(std::fopen((std::string(fifo) + ".ready").c_str(), "w"));

    std::vector<int64_t> beeps;
    std::vector<std::pair<int64_t, int64_t>> flashes; // when, longest picture gap in the second before
    std::vector<int64_t> readTimes;
    std::vector<int64_t> pictureTimes;
    std::vector<uint8_t> buffer(1 << 20);
    int64_t sampleIndex = 0;   // frames of sound read so far
    int64_t lastLoud = -1;     // frame index of the last loud sample
    int64_t reads = 0;
    int64_t periodBytes = 0;   // bytes of one device period
    const bool trace = std::getenv("AV_PROBE_TRACE") != nullptr; // every read on stderr
    std::map<int64_t, int64_t> readSizes; // bytes -> count
    bool lastWhite = false;
    bool writerGone = false;
    int64_t endUs = NowUs() + static_cast<int64_t>(seconds) * 1000000;
    std::vector<char> events(64 * 1024);

    while (NowUs() < endUs) {
        pollfd fds[2] = {{audio, POLLIN, 0}, {notify, POLLIN, 0}};
        int ready = poll(fds, notify >= 0 ? 2 : 1, 50);
        const int64_t now = NowUs();
        if (ready < 0)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t got = read(audio, buffer.data(), buffer.size());
            if (got == 0) {
                writerGone = true;
                // Pictures may still be on their way: look a little longer.
                endUs = std::min(endUs, now + 300000);
                close(audio);
                audio = -1;
            } else if (got > 0) {
                ++reads;
                readSizes[got]++;
                readTimes.push_back(now);
                if (trace)
                    std::fprintf(stderr, "read %lld %lld\n", static_cast<long long>(now), static_cast<long long>(got));
                if (periodBytes == 0)
                    periodBytes = got; // the driver's first write is one period
                // A read of several periods came late: the driver wrote them one
                // period apart, the last just now.
                const int64_t periods = (got + periodBytes - 1) / periodBytes;
                const int64_t periodUs = periodBytes / frameBytes * 1000000 / rate;
                const int64_t frames = got / frameBytes;
                for (int64_t i = 0; i < frames; ++i) {
                    int peak = 0;
                    for (int c = 0; c < channels; ++c) {
                        int16_t s;
                        std::memcpy(&s, buffer.data() + i * frameBytes + c * 2, 2);
                        peak = std::max(peak, std::abs(static_cast<int>(s)));
                    }
                    if (peak <= kLoud)
                        continue;
                    const int64_t index = sampleIndex + i;
                    if (lastLoud < 0 || (index - lastLoud) * 1000000 / rate >= kQuietUs) {
                        const int64_t period = i * frameBytes / periodBytes;
                        const int64_t written = now - (periods - 1 - period) * periodUs;
                        beeps.push_back(written + (i - period * periodBytes / frameBytes) * 1000000 / rate);
                    }
                    lastLoud = index;
                }
                sampleIndex += frames;
            }
        }
        if (notify >= 0 && (fds[1].revents & POLLIN)) {
            ssize_t got = read(notify, events.data(), events.size());
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                const std::string path = std::string(frameDir) + "/" + event->name;
                const int white = CentreIsWhite(path);
                pictureTimes.push_back(now);
                if (white == 1 && !lastWhite)
                    flashes.emplace_back(now, LongestGap(pictureTimes, now - kStallLookbackUs, now));
                if (white >= 0)
                    lastWhite = white == 1;
                unlink(path.c_str());
            }
        }
        if (audio < 0 && !frameDir)
            break;
    }
    if (audio >= 0)
        close(audio);
    if (notify >= 0)
        close(notify);

    // A beep after a stall of the device (a period that took far longer than
    // its length: the machine did not run the driver) carries the stall with it.
    const int64_t periodUs = periodBytes > 0 ? periodBytes / frameBytes * 1000000 / rate : 0;
    for (int64_t us : beeps) {
        const int64_t longest = LongestGap(readTimes, us - kStallLookbackUs, us + periodUs);
        std::printf("beep %lld %lld\n", static_cast<long long>(us),
            static_cast<long long>(std::max<int64_t>(0, longest - periodUs)));
    }
    for (const auto& [us, gap] : flashes)
        std::printf("flash %lld %lld\n", static_cast<long long>(us), static_cast<long long>(gap));
    // The usual read is one device period; a larger one means the probe read late.
    int64_t period = 0;
    int64_t periodCount = 0;
    for (const auto& [size, count] : readSizes) {
        if (count > periodCount) {
            period = size;
            periodCount = count;
        }
    }
    int64_t late = 0;
    for (const auto& [size, count] : readSizes) {
        if (size > period)
            late += count;
    }
    std::printf("reads %lld period_bytes %lld usual_read %lld late_reads %lld\n", static_cast<long long>(reads),
        static_cast<long long>(periodBytes), static_cast<long long>(period), static_cast<long long>(late));
    if (!writerGone) {
        std::fprintf(stderr, "the writer did not close %s in time\n", fifo);
        return 2;
    }
    return 0;
}

struct Stats {
    size_t pairs = 0;
    double mean = 0;
    double median = 0;
    double p95Abs = 0;
    double maxAbs = 0;
};

Stats Summarise(std::vector<double> offsets)
{
    Stats st;
    st.pairs = offsets.size();
    if (offsets.empty())
        return st;
    std::vector<double> magnitudes;
    for (double o : offsets) {
        magnitudes.push_back(std::fabs(o));
        st.mean += o;
    }
    st.mean /= static_cast<double>(offsets.size());
    std::sort(offsets.begin(), offsets.end());
    std::sort(magnitudes.begin(), magnitudes.end());
    st.median = offsets[offsets.size() / 2];
    // Nearest rank.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(magnitudes.size())));
    st.p95Abs = magnitudes[std::max<size_t>(rank, 1) - 1];
    st.maxAbs = magnitudes.back();
    return st;
}

void PrintStats(const char* label, const Stats& st)
{
    std::printf("%s pairs %zu mean %.1f median %.1f p95abs %.1f maxabs %.1f\n", label, st.pairs, st.mean, st.median,
        st.p95Abs, st.maxAbs);
}

int Offsets(int count, char** files)
{
    struct Event {
        int64_t us;
        int64_t disturbance; // beep: device stall; flash: gap before the picture
    };
    std::vector<Event> beeps;
    std::vector<Event> flashes;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(files[i]);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            long long us = 0;
            long long disturbance = 0;
            if (!(words >> kind >> us))
                continue;
            words >> disturbance;
            if (kind == "beep")
                beeps.push_back({us, disturbance});
            else if (kind == "flash")
                flashes.push_back({us, disturbance});
        }
    }
    std::sort(flashes.begin(), flashes.end(), [](const Event& a, const Event& b) { return a.us < b.us; });
    std::vector<double> all;
    std::vector<double> steady;
    std::string listed;
    for (size_t f = 0; f < flashes.size(); ++f) {
        const Event* best = nullptr;
        for (const Event& beep : beeps) {
            if (!best || std::llabs(flashes[f].us - beep.us) < std::llabs(flashes[f].us - best->us))
                best = &beep;
        }
        if (!best || std::llabs(flashes[f].us - best->us) > kPairWindowUs)
            continue;
        const double offset = static_cast<double>(flashes[f].us - best->us) / 1000.0;
        const bool disturbed = best->disturbance > kDeviceStallUs || flashes[f].disturbance > kPictureGapUs;
        all.push_back(offset);
        if (f > 0 && !disturbed)
            steady.push_back(offset);
        char text[32];
        std::snprintf(text, sizeof text, " %.1f%s", offset, disturbed ? "*" : "");
        listed += text;
    }
    std::printf("offsets_ms%s\n", listed.c_str());
    std::printf("flashes %zu beeps %zu\n", flashes.size(), beeps.size());
    PrintStats("all", Summarise(all));
    PrintStats("steady", Summarise(steady));
    return all.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && argc <= 7 && std::strcmp(argv[1], "listen") == 0) {
        const char* frameDir = argc >= 6 && argv[5][0] ? argv[5] : nullptr;
        return Listen(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), frameDir, argc == 7 ? std::atoi(argv[6]) : 120);
    }
    if (argc >= 3 && std::strcmp(argv[1], "offsets") == 0)
        return Offsets(argc - 2, argv + 2);
    std::fprintf(stderr,
        "usage: engine_av_probe listen FIFO RATE CHANNELS [FRAMEDIR] [SECONDS] | offsets FILE...\n");
    return 64;
}
