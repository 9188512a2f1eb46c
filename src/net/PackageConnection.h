// PackageConnection: a TcpConnection that cuts its incoming bytes into
// packages (PackageReassembler) and hands each whole package to the virtual
// OnPackage. VideoSender and VideoRecver derive from it: their OnPackage
// opens the package with OpenPackage, which reads the version and the type
// and calls ProcessPkg with a reader attached to the whole package.
//
// Threads: OnRecvData, OnPackage and ProcessPkg run on the receive thread.
#pragma once

#include "net/PackageReassembler.h"
#include "net/TcpConnection.h"

class PkgStream;

class PackageConnection : public TcpConnection {
public:
    PackageConnection();
    ~PackageConnection() override;

    std::unique_ptr<TcpConnection> CreateNew() override;
    // Feeds the reassembler; 0.
    int OnRecvData(const uint8_t* bytes, int n) override;
    // Frees the package buffer, then the base behaviour.
    void OnDisconnect() override;
    // 9. One whole package, header and trailer included; base: 0.
    virtual int OnPackage(const uint8_t* data, uint32_t total);
    // The package's handler: the reader is attached to the whole package and
    // stands after the type. Base: 0.
    virtual int ProcessPkg(uint8_t version, uint16_t type, PkgStream* stream);

    // The reassembler, exposed for tests and fuzzing without a socket.
    PackageReassembler& Reassembler() { return m_reassembler; }

protected:
    // The package opening: attach a reader, skip the 8 header bytes, read the
    // version and the type, call ProcessPkg, detach. Returns its result.
    int OpenPackage(const uint8_t* data, uint32_t total);

private:
    PackageReassembler m_reassembler; // receive thread only
};
