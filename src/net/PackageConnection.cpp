/*
 * Connects the socket's receive loop to package handling. Received bytes go into the reassembler,
 * whose callback holds this object's pointer and calls the virtual OnPackage; a derived class goes
 * on from there through OpenPackage to ProcessPkg.
 */
#include "net/PackageConnection.h"

#include "net/PkgStream.h"

PackageConnection::PackageConnection()
    : m_reassembler([this](const uint8_t* data, uint32_t total) { OnPackage(data, total); })
{
}

PackageConnection::~PackageConnection()
{
    // The receive thread calls into this object: stop it before the members go.
    Join();
}

std::unique_ptr<TcpConnection> PackageConnection::CreateNew()
{
    return std::make_unique<PackageConnection>();
}

int PackageConnection::OnRecvData(const uint8_t* bytes, int n)
{
    m_reassembler.Feed(bytes, n);
    return 0;
}

void PackageConnection::OnDisconnect()
{
    m_reassembler.FreeBuffer();
    TcpConnection::OnDisconnect();
}

int PackageConnection::OnPackage(const uint8_t*, uint32_t)
{
    return 0;
}

int PackageConnection::ProcessPkg(uint8_t, uint16_t, PkgStream*)
{
    return 0;
}

int PackageConnection::OpenPackage(const uint8_t* data, uint32_t total)
{
    PkgStream stream;
    stream.Attach(data, total);
    uint8_t version = 0;
    uint16_t type = 0;
    // Passes over the sync mark and the length; with 1 byte of version and 2 of type the reader
    // then stands at 11, the first body byte.
    stream.Skip(8);
    stream.ReadU8(version);
    stream.ReadU16(type);
    int result = ProcessPkg(version, type, &stream);
    stream.Detach();
    return result;
}
