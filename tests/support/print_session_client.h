// A whole grayscale print session as an SCU sends it (a 2x2 film of four
// 256x256 images), over TCP, in steps that a test can separate.
#pragma once

#include <string>

#include <unistd.h>

#include "dicom_peer.h"
#include "dimse_builder.h"
#include "loopback.h"

namespace test {

struct Session {
    Bytes associate, printer, filmSession, filmBox;
    Bytes image;  // the data set PDUs of each image
    Bytes NSet(const std::string& imageBox) const {
        return Cat({Request(0x0120, 4, kGrayImageBox, imageBox, true), image});
    }
    Bytes Action(const std::string& filmBox) const { return Request(0x0130, 5, kFilmBox, filmBox, false); }
    Bytes Remove(const std::string& filmBox) const { return Request(0x0150, 6, kFilmBox, filmBox, false); }
};

inline Session MakeSession(const std::string& ae) {
    Bytes pixels(256 * 256);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    return {AssociateRq(ae, {{1, kGrayscalePrint}}),
            Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false),
            Cat({Request(0x0140, 2, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x10), Str("1 ")))}),
            Cat({Request(0x0140, 3, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\2,2")))}),
            DataSetPdus(ImageBoxDataSet({256, 256}, pixels), 16372)};
}

// The answer to a film box N-CREATE: its status, its UID and its image boxes'.
struct FilmBoxAnswer {
    uint16_t status = 0xFFFF;
    std::string uid;
    std::vector<std::string> imageBoxes;
};
inline FilmBoxAnswer ReadFilmBoxAnswer(int fd, int timeoutMs = 60000) {
    FilmBoxAnswer answer;
    const Bytes command = ReadPdu(fd, timeoutMs);
    answer.status = StatusOf(command);
    const auto elements = Elements(Fragment(command));
    if (elements.count(T(0, 0x1000))) answer.uid = UidText(elements.at(T(0, 0x1000)));
    if (!elements.count(T(0, 0x0800)) || elements.at(T(0, 0x0800)) == U16(0x0101)) return answer;
    Bytes dataSet;
    for (;;) {
        const Bytes pdu = ReadPdu(fd, timeoutMs);
        if (pdu.size() < 12) break;
        const Bytes fragment = Fragment(pdu);
        dataSet.insert(dataSet.end(), fragment.begin(), fragment.end());
        if (pdu[11] & 0x02) break;
    }
    answer.imageBoxes = ReferencedInstances(dataSet);
    return answer;
}

class PrintSessionClient {
public:
    PrintSessionClient() = default;
    explicit PrintSessionClient(Session session) : s_(std::move(session)) {}
    PrintSessionClient(const PrintSessionClient&) = delete;
    PrintSessionClient& operator=(const PrintSessionClient&) = delete;
    ~PrintSessionClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The association is accepted (an A-ASSOCIATE-AC came).
    bool Open(int port, const std::string& ae) {
        if (s_.associate.empty()) s_ = MakeSession(ae);
        fd_ = Connect(port);
        if (fd_ < 0 || !SendBytes(fd_, s_.associate)) return false;
        const Bytes answer = ReadPdu(fd_, 60000);
        return answer.size() > 6 && answer[0] == 2;
    }
    // N-GET of the printer, the film session, the film box and its first image.
    bool Begin() {
        if (!Ask(s_.printer, 2) || !Ask(s_.filmSession, 2) || !SendBytes(fd_, s_.filmBox)) return false;
        box_ = ReadFilmBoxAnswer(fd_);
        return box_.status == 0 && box_.imageBoxes.size() == 4 && Ask(s_.NSet(box_.imageBoxes[0]), 1);
    }
    // The other three images, N-ACTION, N-DELETE and the release.
    bool Finish() {
        bool ok = true;
        for (size_t k = 1; ok && k < 4; ++k) ok = Ask(s_.NSet(box_.imageBoxes[k]), 1);
        return ok && Ask(s_.Action(box_.uid), 1) && Ask(s_.Remove(box_.uid), 1) && SendBytes(fd_, ReleaseRq()) &&
               ReadPdu(fd_, 60000) == ReleaseRp();
    }
    // Whether an association of this called AE title is accepted now.
    static bool Accepted(int port, const std::string& ae) {
        PrintSessionClient client;
        return client.Open(port, ae) && SendBytes(client.fd_, ReleaseRq()) && ReadPdu(client.fd_) == ReleaseRp();
    }

private:
    // The request answered with Success; `pdus` PDUs come back.
    bool Ask(const Bytes& request, int pdus) {
        if (!SendBytes(fd_, request)) return false;
        const Bytes response = ReadPdu(fd_, 60000);
        for (int i = 1; i < pdus; ++i)
            if (ReadPdu(fd_, 60000).empty()) return false;
        return StatusOf(response) == 0;
    }
    Session s_;
    FilmBoxAnswer box_;
    int fd_ = -1;
};

// One whole print session; true when every answer came with Success.
inline bool PrintSession(int port, const Session& s) {
    PrintSessionClient client(s);
    return client.Open(port, "") && client.Begin() && client.Finish();
}

}  // namespace test
