// Fuzz target: PkgStream driven by an operation script. The first two bytes
// give the buffer size (0..1023); then each operation byte picks a read,
// write, patch, seek or skip, with its arguments from the bytes after it.
// Invariants: the position never passes the size, a failed stream never
// changes, reads past the end leave their outputs alone.
#include "net/PkgStream.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
    bool Done() const { return at >= size; }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script s{data, size};
    uint32_t capacity = ((uint32_t(s.Byte()) << 8) | s.Byte()) % 1024;
    std::vector<uint8_t> buffer(capacity);
    for (uint32_t i = 0; i < capacity; ++i)
        buffer[i] = s.Byte();
    PkgStream stream;
    bool readOnly = s.Byte() & 1;
    if (readOnly)
        stream.Attach(static_cast<const uint8_t*>(buffer.data()), capacity);
    else
        stream.Attach(buffer.data(), capacity);
    std::string text;
    uint8_t scratch[300];
    while (!s.Done()) {
        bool wasOk = stream.Ok();
        uint32_t pos = stream.Pos();
        std::vector<uint8_t> before = buffer;
        uint8_t u8 = 0xA5;
        uint16_t u16 = 0xA5A5;
        uint32_t u32 = 0xA5A5A5A5;
        bool done = false;
        int op = s.Byte() % 14;
        switch (op) {
        case 0: done = stream.WriteU8(s.Byte()); break;
        case 1: done = stream.WriteU16(static_cast<uint16_t>(s.U32())); break;
        case 2: done = stream.WriteU32(s.U32()); break;
        case 3: {
            uint32_t n = s.Byte() % 300;
            std::memset(scratch, 0x5A, n);
            done = stream.WriteBytes(scratch, n);
            break;
        }
        case 4: done = stream.WriteShortString(std::string(s.Byte() + (s.Byte() & 1), 'x')); break;
        case 5: done = stream.PatchU32(s.U32(), s.Byte() % 1100); break;
        case 6: done = stream.ReadU8(u8); Check(done || u8 == 0xA5); break;
        case 7: done = stream.ReadU16(u16); Check(done || u16 == 0xA5A5); break;
        case 8: done = stream.ReadU32(u32); Check(done || u32 == 0xA5A5A5A5); break;
        case 9: done = stream.ReadBytes(scratch, s.Byte() % 300); break;
        case 10:
            done = stream.ReadShortString(text);
            Check(text.size() <= PkgStream::kShortStringReadMax);
            Check(done || text.empty());
            break;
        case 11: stream.SetPos(s.U32() % 1100); break;
        case 12: stream.Skip(s.U32() % 1100); break;
        case 13:
            stream.Attach(buffer.data(), capacity);
            readOnly = false;
            break;
        }
        Check(stream.Pos() <= stream.Size());
        Check(!done || wasOk);
        if (op <= 10 && !done) {
            // A failed operation changes nothing but the flag.
            Check(!stream.Ok());
            Check(stream.Pos() == pos);
            Check(buffer == before);
        }
        if (readOnly)
            Check(buffer == before);
    }
    return 0;
}
