// UdpSocket: the control endpoint of the player (UDP 2000) and of the service
// (UDP 1999). Devices on the network discover the machine, read its catalogue
// of shared media and ask it to play a file with short text datagrams; the
// player also tells the service which folder to share. Both programs run the
// same handler; what differs between them comes from UdpSocketOptions, so the
// service never links the player core.
//
// On the wire every text is UTF-8 without a terminating zero; inside, texts
// are in the local code page. Replies go by unicast to the sender; nothing
// is ever broadcast.
//
// A catalogue is sent from a worker thread of its own, paced so that a
// device reading with a default receive buffer gets every entry, while the
// loop goes on answering other datagrams. Catalogue requests are limited so
// that the endpoint cannot be turned against a third machine (the source
// address of a datagram is not proven): one catalogue at a time per address,
// and at most kCataloguesPerSecond accepted per second in all; the rest are
// dropped.
//
// Threads: made, used and destroyed on the thread of the message loop given
// at construction; OnReceive and every option callback run there. Catalogue
// workers only list and send; Close and the destructor stop and join them.
#pragma once

#include "control/ListSharedMedia.h"
#include "control/Ports.h"
#include "platform/MessageLoop.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

// What one side of the protocol does on its own.
struct UdpSocketOptions {
    // The service: acts on "setShareFile:", sends catalogue replies without
    // pause. The player: ignores "setShareFile:", pauses 5 ms after each
    // catalogue reply and traces the entry.
    bool isService = false;
    // Folder whose media files "getsharefiles:" lists: the service's shared
    // folder, or the player's fixed media folder.
    std::function<std::string()> catalogueFolder;
    // Catalogue requests accepted per second in all (more are dropped).
    int cataloguesPerSecond = 3;
    // Service: the new shared folder from "setShareFile:" (to be kept and stored).
    std::function<void(const std::string& folder)> setSharePath;
    // "ridezido:" with the strSrcIP and strFileName values: the player plays
    // the file itself, the service hands the request to the player.
    std::function<void(const std::string& sourceAddress, const std::string& fileName)> remotePlay;
};

class UdpSocket {
public:
    // Pace of the service's catalogue: one datagram per this many
    // microseconds, in bursts of at most kCatalogueBurst.
    static constexpr int64_t kServiceCatalogueGapMicros = 250;
    static constexpr int kCatalogueBurst = 4;
    // Catalogue workers running at once at most.
    static constexpr size_t kMaxCatalogueSenders = 4;

    UdpSocket(mavora::MessageLoop& loop, UdpSocketOptions options);
    virtual ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Makes the datagram socket, binds it to all local addresses on
    // nSocketPort (0: any free port) and watches it on the loop. Returns
    // false when the port cannot be had; the endpoint then stays closed
    // (receives nothing, sends nothing). The port is not shared: a second
    // program asking for a port in use fails.
    bool Create(uint16_t nSocketPort);
    void Close();
    bool IsOpen() const { return m_socket.Valid(); }
    // The bound port (useful after Create(0)); 0 when closed.
    uint16_t GetLocalPort() const;

    // Data arrived: handles at most one datagram. nErrorCode is the
    // socket's pending error, 0 normally.
    virtual void OnReceive(int nErrorCode);

    // Sends `text` (local code page) as one UTF-8 datagram to the dotted
    // IPv4 address and port. Returns 0; the outcome of the send is not examined.
    int SendText(const std::string& text, const std::string& address, uint16_t port);

    // Handles one message text from a sender; OnReceive calls it after
    // decoding the datagram.
    void HandleMessage(const std::string& text, const std::string& fromAddress, uint16_t fromPort);

    // True while a catalogue worker is still sending.
    bool CatalogueSending();

private:
    struct CatalogueJob {
        std::string address;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Starts a worker for the catalogue unless a limit drops the request.
    void StartCatalogue(const std::string& fromAddress, uint16_t fromPort);
    // The worker: lists the folder and sends one datagram per entry, paced.
    void SendCatalogue(CatalogueJob& job, const std::string& folder, const std::string& fromAddress,
                       uint16_t fromPort);
    // Joins the workers that have ended (all of them when `all`, after stopping them).
    void ReapCatalogues(bool all);

    mavora::MessageLoop& m_loop;     // immutable
    const UdpSocketOptions m_options; // immutable
    mavora::UniqueFd m_socket;       // loop thread only; read by the workers, which Close joins first
    std::list<std::unique_ptr<CatalogueJob>> m_catalogues; // loop thread only
    std::deque<int64_t> m_catalogueTimes;                  // loop thread only: accepted requests of the last second
    std::atomic<bool> m_bStopCatalogues{false};            // set by Close, read by the workers
};

// The command word of a message: the trimmed text up to its first blank;
// empty when the trimmed text has no blank.
std::string GetCommandWord(const std::string& text);

// The value of `key`: the text between the first two double quotes that
// follow the first occurrence of `key`; empty when any of them is missing.
std::string GetQuotedValue(const std::string& text, const std::string& key);

namespace mavora {

// Users owning the UDP sockets bound to `port` on the loopback or the
// wildcard address, read from the text of /proc/net/udp or /proc/net/udp6.
std::vector<uid_t> LoopbackUdpPortOwners(const std::string& procNetUdp, uint16_t port);

// True when every local UDP socket that could have sent from 127.0.0.1:port
// belongs to this program's user (and there is at least one).
bool LocalUdpSenderIsSameUser(uint16_t port);

} // namespace mavora
