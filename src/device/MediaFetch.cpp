/*
 * Talks to the media server over one TCP connection per session: describes a file, then asks for
 * its packets until the end package. Pump feeds received bytes to the reassembler, whose callback
 * OnPackage changes the session state that the loops in Describe and FetchAll watch. Describe has
 * to come before FetchAll, because packet times are worked out with the time bases it stored.
 */
#include "device/MediaFetch.h"

#include "net/CodecIds.h"
#include "net/Package.h"
#include "net/PackageReassembler.h"
#include "net/PkgStream.h"

#include <chrono>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mavora::device {

namespace {

// The describe request is sent again this often until it is answered, as the player does.
constexpr double kDescribeRepeatSeconds = 1.0;

// The reassembler's callback holds `this`, so a session must stay where it was built; the
// TcpClient member already rules out copying.
class MediaSession {
public:
    MediaSession(const sockaddr_in& server, const std::string& path, double timeout)
        : m_timeout(timeout), m_connection(server, "the media server", Deadline::In(timeout)),
          m_reassembler([this](const uint8_t* data, uint32_t total) { OnPackage(data, total); })
    {
        if (path.size() > PkgStream::kShortStringMax)
            throw DeviceError(kExitUsage, "the path is longer than the media protocol carries (255 bytes)");
        m_path = path;
    }

    MediaDescription Describe()
    {
        // One deadline covers the whole exchange while each round waits a second at most: with a
        // time-out of 2 the request goes out at about 0 s and 1 s.
        Deadline giveUp = Deadline::In(m_timeout);
        while (!m_bDescribed) {
            SendDescribe();
            Pump(giveUp.Min(Deadline::In(kDescribeRepeatSeconds)));
            if (!m_bDescribed && giveUp.Passed())
                throw DeviceError(kExitNoAnswer, m_connection.Name() + " did not describe the file within the time-out");
        }
        if (!m_description.audio.present && !m_description.video.present)
            throw DeviceError(kExitNotShared, m_connection.Name() + " does not serve " + m_path +
                                                  " (not in its shared folder, or not a media file)");
        return m_description;
    }

    void FetchAll(const PacketFetchOptions& options, PacketFetchResult& result)
    {
        // Setting this pointer starts the counting in OnPackage, and `result` has to live as long
        // as the session still pumps.
        m_pResult = &result;
        m_pOut = options.out;
        // A window below 1 would send no request and wait in vain.
        int window = options.window > 0 ? options.window : 1;
        uint8_t fetch[32];
        uint32_t fetchLength = BuildU32Package(fetch, sizeof fetch, PKG_FETCH_MEDIA, 0);
        std::vector<uint8_t> batch;
        while (!m_bEnded) {
            batch.clear();
            // Tops the requests up to the window: with 16, all go out at first, and if one pass
            // brings 3 data packages, the next batch holds 3.
            for (; m_nOutstanding < window; ++m_nOutstanding)
                batch.insert(batch.end(), fetch, fetch + fetchLength);
            if (!batch.empty())
                m_connection.SendAll(batch.data(), batch.size(), Deadline::In(m_timeout));
            uint64_t before = m_nPackages;
            Pump(Deadline::In(m_timeout), true);
            // Pump comes back without a new package only when its deadline passed. Any package
            // counts as a sign of life, and the next round gets a full time-out again.
            if (!m_bEnded && m_nPackages == before)
                throw DeviceError(kExitNoAnswer, m_connection.Name() + " stopped answering after " +
                                                     std::to_string(result.packets) + " packets");
        }
    }

private:
    void SendDescribe()
    {
        uint8_t buffer[kSmallPackageBuffer];
        PkgStream stream;
        stream.Attach(buffer, sizeof buffer);
        BeginPackage(stream, PKG_DESCRIBE);
        stream.WriteU32(0);
        stream.WriteShortString(m_path);
        EndPackage(stream);
        m_connection.SendAll(buffer, stream.Pos(), Deadline::In(m_timeout));
    }

    // Reads what arrives until `deadline`; with `onePass`, returns as soon as
    // one read brought packages.
    void Pump(const Deadline& deadline, bool onePass = false)
    {
        uint8_t buffer[65536];
        // Without `onePass` the loop runs until the description arrives, whatever other packages
        // come in between.
        bool wasDescribed = m_bDescribed;
        while (!m_bEnded && (onePass || m_bDescribed == wasDescribed)) {
            long n = m_connection.Receive(buffer, sizeof buffer, deadline);
            if (n < 0)
                return;
            if (n == 0)
                throw DeviceError(kExitNoAnswer, m_connection.Name() + " closed the connection" +
                                                     (m_pResult ? " after " + std::to_string(m_pResult->packets) + " packets" : ""));
            uint64_t before = m_nPackages;
            // One read can complete several packages or none, so the counter shows whether
            // OnPackage ran.
            m_reassembler.Feed(buffer, static_cast<int>(n));
            if (onePass && m_nPackages != before)
                return;
        }
    }

    void OnPackage(const uint8_t* data, uint32_t total)
    {
        ++m_nPackages;
        PkgStream stream;
        stream.Attach(data, total);
        uint8_t version = 0;
        uint16_t type = 0;
        stream.Skip(kPackageHeaderSize);
        stream.ReadU8(version);
        stream.ReadU16(type);
        if (type == PKG_DESCRIBE_RSP) {
            MediaDescription description;
            // Repeated requests can bring repeated answers; the first readable one is kept and the
            // rest are dropped.
            if (!m_bDescribed && ReadDescribeRsp(stream, description)) {
                m_description = std::move(description);
                m_bDescribed = true;
            }
            return;
        }
        if (!m_pResult)
            return; // not fetching yet
        // Describe answers have returned above, so they are not in this sum.
        m_pResult->wireBytes += total;
        if (type == PKG_MEDIA_END) {
            m_bEnded = true;
            return;
        }
        if (type != PKG_MEDIA_DATA)
            return;
        // Given back before the package is checked, so a malformed one also frees its place;
        // otherwise the window would shrink for good.
        --m_nOutstanding;
        OnMediaData(stream, total);
    }

    void OnMediaData(PkgStream& stream, uint32_t total)
    {
        PacketFetchResult& r = *m_pResult;
        uint8_t isVideo = 0;
        uint32_t codec = 0, pts = 0, dts = 0, size = 0, streamIndex = 0, flags = 0, duration = 0, pos = 0, convergence = 0;
        stream.SetPos(kPackageBodyOffset);
        stream.ReadU8(isVideo);
        // The order of this list is the order on the wire.
        for (uint32_t* field : {&codec, &pts, &dts, &size, &streamIndex, &flags, &duration, &pos, &convergence})
            stream.ReadU32(*field);
        // The first test keeps the unsigned subtraction after it from wrapping. It also counts a
        // package without payload as malformed.
        if (total <= kMediaPackageOverhead || size != total - kMediaPackageOverhead || stream.Remaining() < size) {
            ++r.malformed;
            return;
        }
        ++r.packets;
        // Values other than 1 count as audio.
        ++(isVideo == 1 ? r.videoPackets : r.audioPackets);
        r.payloadBytes += size;
        if (m_pOut && std::fwrite(stream.Data() + stream.Pos(), 1, size, m_pOut) != size)
            throw DeviceError(kExitNoAnswer, "cannot write the output");
        const auto& a = m_description.audio;
        const auto& v = m_description.video;
        uint32_t num = isVideo == 1 ? v.streamTimeBaseNum : a.streamTimeBaseNum;
        uint32_t den = isVideo == 1 ? v.streamTimeBaseDen : a.streamTimeBaseDen;
        // With a time base of 1/48000, pts 96000 and duration 1024 end at 97024 / 48000, about
        // 2.02 s; pts 4294966272 reads as -1024 and ends at 0. The maximum is kept because packets
        // need not come in order of their end times.
        if (den != 0) {
            // Time stamps travel as their low 32 bits: a small negative one
            // (audio priming) reads back as signed.
            double end = (static_cast<double>(static_cast<int32_t>(pts)) + duration) * num / den;
            if (end > r.mediaSeconds)
                r.mediaSeconds = end;
        }
    }

    double m_timeout;
    std::string m_path;
    TcpClient m_connection;
    PackageReassembler m_reassembler;
    MediaDescription m_description;
    bool m_bDescribed = false;
    bool m_bEnded = false;
    // Fetch requests sent and not yet answered by a data package.
    int m_nOutstanding = 0;
    uint64_t m_nPackages = 0;
    PacketFetchResult* m_pResult = nullptr;
    std::FILE* m_pOut = nullptr;
};

std::string CodecName(int codecId)
{
    return codecId ? avcodec_get_name(static_cast<AVCodecID>(codecId)) : "unknown codec";
}

} // namespace

MediaDescription DescribeFile(const sockaddr_in& server, const std::string& path, double timeout)
{
    MediaSession session(server, path, timeout);
    return session.Describe();
}

PacketFetchResult FetchPackets(const sockaddr_in& server, const std::string& path, const PacketFetchOptions& options)
{
    auto start = std::chrono::steady_clock::now();
    // The constructor connects, so the clock is started before it.
    MediaSession session(server, path, options.timeout);
    PacketFetchResult result;
    result.description = session.Describe();
    auto described = std::chrono::steady_clock::now();
    result.describeSeconds = std::chrono::duration<double>(described - start).count();
    session.FetchAll(options, result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - described).count();
    return result;
}

std::string DescribeText(const MediaDescription& d)
{
    std::string out;
    // Only the video line shows a duration, so a sound-only file is described without one.
    if (d.video.present)
        out += "video: " + CodecName(d.video.codecId) + " " + std::to_string(d.video.codedWidth) + "x" +
               std::to_string(d.video.codedHeight) + ", " + std::to_string(d.video.frameRate) + " fps, " +
               std::to_string(d.video.durationSeconds) + " s\n";
    if (d.audio.present)
        out += "audio: " + CodecName(d.audio.codecId) + " " + std::to_string(d.audio.sampleRate) + " Hz, " +
               std::to_string(d.audio.channels) + " channels\n";
    return out;
}

} // namespace mavora::device
