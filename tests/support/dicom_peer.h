// A scripted DICOM peer for tests: builds the PDUs an SCU sends and reads
// what the server answers over a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "byte_io.h"

namespace test {

using Bytes = std::vector<uint8_t>;

inline const std::string kGrayscalePrint = "1.2.840.10008.5.1.1.9";
inline const std::string kColorPrint = "1.2.840.10008.5.1.1.18";
inline const std::string kVerification = "1.2.840.10008.1.1";
inline const std::string kPrintJob = "1.2.840.10008.5.1.1.14";
inline const std::string kAnnotationBox = "1.2.840.10008.5.1.1.15";
inline const std::string kPrinterConfiguration = "1.2.840.10008.5.1.1.16.376";
inline const std::string kImplicitLE = "1.2.840.10008.1.2";
inline const std::string kExplicitLE = "1.2.840.10008.1.2.1";

struct ProposedContext {
    uint8_t id;
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes = {kImplicitLE};
};

inline std::string Padded(std::string title, size_t n = 16) {
    title.resize(n, ' ');
    return title;
}

inline void PutItem(Bytes& out, uint8_t type, const Bytes& content) {
    out.push_back(type);
    out.push_back(0);
    out.push_back(uint8_t(content.size() >> 8));
    out.push_back(uint8_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes ContextItemContent(const ProposedContext& c) {
    Bytes content = {c.id, 0, 0, 0};
    PutItem(content, 0x30, Text(c.abstractSyntax));
    for (const auto& ts : c.transferSyntaxes) PutItem(content, 0x40, Text(ts));
    return content;
}

// The variable items of a request: application context, contexts, user
// information with the longest P-DATA-TF the peer takes (0: no limit).
inline Bytes RequestItems(const std::vector<ProposedContext>& contexts, uint32_t maxLength = 0x4000) {
    Bytes items;
    PutItem(items, 0x10, Text("1.2.840.10008.3.1.1.1"));
    for (const auto& c : contexts) PutItem(items, 0x20, ContextItemContent(c));
    Bytes user;
    PutItem(user, 0x51, {uint8_t(maxLength >> 24), uint8_t(maxLength >> 16), uint8_t(maxLength >> 8), uint8_t(maxLength)});
    PutItem(items, 0x50, user);
    return items;
}

inline Bytes AssociateRq(const std::string& called, const std::string& calling, const Bytes& items) {
    Bytes pdu(6 + 68 + items.size());
    vx::ByteWriter out(pdu.data(), pdu.size());
    out.u8(1);
    out.u8(0);
    out.u32be(uint32_t(68 + items.size()));
    out.u16be(1);
    out.u16be(0);
    out.text(Padded(called).data(), 16);
    out.text(Padded(calling).data(), 16);
    out.zeros(32);
    out.bytes(items);
    return pdu;
}

inline Bytes AssociateRq(const std::string& called, const std::vector<ProposedContext>& contexts) {
    return AssociateRq(called, "MODALITY", RequestItems(contexts));
}

inline void PutElement(Bytes& out, uint16_t group, uint16_t element, const Bytes& value) {
    const uint8_t head[8] = {uint8_t(group), uint8_t(group >> 8), uint8_t(element), uint8_t(element >> 8),
                             uint8_t(value.size()), uint8_t(value.size() >> 8), uint8_t(value.size() >> 16),
                             uint8_t(value.size() >> 24)};
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), value.begin(), value.end());
}

inline Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// One P-DATA-TF PDU holding one PDV.
inline Bytes PData(uint8_t contextId, uint8_t control, const Bytes& fragment) {
    Bytes pdu(12);
    vx::ByteWriter out(pdu.data(), pdu.size());
    out.u8(4);
    out.u8(0);
    out.u32be(uint32_t(6 + fragment.size()));
    out.u32be(uint32_t(2 + fragment.size()));
    out.u8(contextId);
    out.u8(control);
    pdu.insert(pdu.end(), fragment.begin(), fragment.end());
    return pdu;
}

inline Bytes EchoRq(uint16_t messageId, const Bytes& uid, uint8_t contextId = 1, uint16_t dataSetType = 0x0101) {
    Bytes rest;
    PutElement(rest, 0, 0x0002, uid);
    PutElement(rest, 0, 0x0100, U16(0x0030));
    PutElement(rest, 0, 0x0110, U16(messageId));
    PutElement(rest, 0, 0x0800, U16(dataSetType));
    Bytes command;
    PutElement(command, 0, 0x0000, U32(uint32_t(rest.size())));
    command.insert(command.end(), rest.begin(), rest.end());
    return PData(contextId, 0x03, command);
}

inline Bytes UidValue(const std::string& uid) {
    Bytes v = Text(uid);
    if (v.size() % 2) v.push_back(0);
    return v;
}

inline Bytes ReleaseRq() { return {5, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }
inline Bytes ReleaseRp() { return {6, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }

inline bool SendBytes(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Reads one whole PDU (header and body); empty when the connection closed
// or nothing came within the wait.
inline Bytes ReadPdu(int fd, int waitMs = 5000) {
    Bytes pdu;
    auto readN = [&](size_t n) {
        while (n > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return false;
            uint8_t buf[65536];
            ssize_t r = ::recv(fd, buf, std::min(n, sizeof buf), 0);
            if (r <= 0) return false;
            pdu.insert(pdu.end(), buf, buf + r);
            n -= size_t(r);
        }
        return true;
    };
    if (!readN(6)) return {};
    const uint32_t length = uint32_t(pdu[2]) << 24 | uint32_t(pdu[3]) << 16 | uint32_t(pdu[4]) << 8 | pdu[5];
    if (!readN(length)) return {};
    return pdu;
}

// Everything the server sent until it closed the connection: `closed` is
// true only when the end of the stream came within the wait, so a server
// that keeps the connection open cannot pass for one that closed it.
struct Ending {
    Bytes bytes;
    bool closed = false;
};
inline Ending ReadToClose(int fd, int waitMs = 5000) {
    Ending ending;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return ending;
        uint8_t buf[4096];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) {
            // A close with our bytes still unread reaches us as a reset.
            ending.closed = r == 0 || errno == ECONNRESET;
            return ending;
        }
        ending.bytes.insert(ending.bytes.end(), buf, buf + r);
    }
}

// True when the peer closed the connection (end of stream) within the wait.
inline bool ClosedByServer(int fd, int waitMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    uint8_t b;
    return ::recv(fd, &b, 1, 0) == 0;
}

}  // namespace test
