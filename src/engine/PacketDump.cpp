/*
 * Writes packets to one binary file as records that each start with a fixed marker, through a
 * function-local static that opens the file once and closes it at process exit.
 */
#include "engine/PacketDump.h"

#include "platform/Mutex.h"

#include <cstdio>

namespace mavora {

namespace {

class PacketDump {
public:
    PacketDump() : m_pFile(std::fopen("f://playpkg.dat", "wb")) {}
    ~PacketDump()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }

    void Write(const uint8_t* data, int size)
    {
        if (!m_pFile)
            return;
        static const uint8_t kStartCode[4] = {0, 0, 0, 1};
        // Held over both writes and the flush, so records from different threads cannot
        // interleave.
        MutexLock guard(m_lock);
        std::fwrite(kStartCode, 1, sizeof kStartCode, m_pFile);
        // A payload of 4 bytes or fewer leaves just the marker; one of 10 bytes adds 6 after it.
        if (data && size > 4)
            std::fwrite(data + 4, 1, static_cast<size_t>(size - 4), m_pFile);
        std::fflush(m_pFile);
    }

private:
    std::FILE* m_pFile; // immutable after construction; writes under m_lock
    Mutex m_lock;
};

} // namespace

void DumpVideoPacket(const uint8_t* data, int size)
{
    static PacketDump dump;
    dump.Write(data, size);
}

} // namespace mavora
