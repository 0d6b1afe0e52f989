// A print association served in-process over a socket pair, so that its
// print objects and the page a film box composes can be looked at after
// each request.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "command_dispatcher.h"
#include "dimse_builder.h"
#include "lumbra.h"
#include "print_association.h"
#include "print_objects.h"

namespace test {

class LocalAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer_ = sv[0];
        // Requests come on context 1, accepted for grayscale print, 3 for colour, 5 for Presentation LUTs.
        ASSERT_TRUE(pvx::ConstructAssociation(
            a_, std::make_shared<pvx::AssociationHandle>(std::make_shared<vx::Transport>(sv[1]),
                                                         std::vector<pvx::PresentationContext>{
                                                             {1, pvx::Acceptance, pvx::ServiceKind::GrayscalePrint},
                                                             {3, pvx::Acceptance, pvx::ServiceKind::ColorPrint},
                                                             {5, pvx::Acceptance, pvx::ServiceKind::PresentationLut}},
                                                         0, pvx::AssociationHandle::Accepted{})));
    }
    // The association as if it had been accepted for this printer now.
    void AcceptFor(const std::string& printerName) {
        const pvx::AssociationHandle& h = *a_.connection.handle;
        a_.connection.handle = std::make_shared<pvx::AssociationHandle>(
            std::shared_ptr<vx::Transport>(a_.connection.handle, &h.transport()), h.contexts(), h.peerMaxPduLength(),
            pvx::AssociationHandle::Accepted{h.accepted().aeTitle, h.accepted().printerIndex, printerName, h.accepted().peer, h.accepted().callingAeTitle});
    }
    void TearDown() override {
        page_.Release();
        a_.connection.handle->transport().Close();
        ::close(peer_);
    }
    // Sends the PDUs of one request, serves it and reads its response; gives its status.
    uint16_t Serve(const Bytes& pdus) {
        std::thread writer([&] { SendBytes(peer_, pdus); });
        EXPECT_TRUE(pvx::ReceivePduHeader(a_.connection.pduHeader, a_.connection.reader));
        EXPECT_TRUE(pvx::ReceiveDataPduBody(a_.connection.reader, a_.connection.pduHeader, a_.connection.commandPdu));
        pvx::DispatchCommand(a_);
        writer.join();
        const Bytes command = ReadPdu(peer_);
        const auto elements = Elements(Fragment(command));
        if (elements.count(T(0, 0x0800)) && elements.at(T(0, 0x0800)) != U16(0x0101)) response_ = ReadPdu(peer_);
        return elements.count(T(0, 0x0900)) ? uint16_t(elements.at(T(0, 0x0900))[0] | elements.at(T(0, 0x0900))[1] << 8)
                                            : 0xFFFF;
    }
    uint16_t FilmBox(const std::string& format, const Bytes& more = {}) {
        return Serve(Cat({Request(0x0140, 1, kFilmBox, "", true), DataSetPdus(Cat({El(T(0x2010, 0x10), Str(format)), more}))}));
    }
    // The image box of that position in the last film box.
    std::string ImageBox(size_t position) const {
        const auto uids = ReferencedInstances(Fragment(response_));
        return position < uids.size() ? uids[position] : "1.2.3.4.5";
    }
    uint16_t SetImage(const ImageDescription& s, const Bytes& pixels, size_t position = 0, size_t fragment = 16372,
                      bool color = false) {
        return Serve(Cat({Request(0x0120, 2, color ? kColorImageBox : kGrayImageBox, ImageBox(position), true, color ? 3 : 1),
                          DataSetPdus(ImageBoxDataSet(s, pixels, color), fragment, color ? 3 : 1)}));
    }
    // A Presentation LUT of this UID with this data set; its status.
    uint16_t CreateLut(const std::string& uid, const Bytes& dataSet) {
        return Serve(Cat({Request(0x0140, 6, kPresentationLut, uid, true, 5), DataSetPdus(dataSet, 16372, 5)}));
    }
    static Bytes LutReference(const std::string& uid) {
        return Undefined(T(0x2050, 0x0500), Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kPresentationLut)),
                                                             El(T(0x0008, 0x1155), UidValue(uid))})),
                                                   SequenceEnd()}));
    }
    const pvx::FilmBox& Box() const { return a_.session.objects.session->filmBoxes.back(); }
    // The page the last film box prints as.
    bool Compose() { return pvx::ComposePage(Box(), a_.session.filmAsRequested, page_); }
    int32_t PageWidth() const { return page_.width(); }
    int32_t PageHeight() const { return page_.height(); }
    // The pixel as a COLORREF (0x00BBGGRR), whether the page is gray or in colour.
    uint32_t Pixel(int32_t x, int32_t y) const {
        const vx::PixelRows rows = page_.Rows();
        if (x < 0 || y < 0 || x >= rows.width || y >= rows.height) return 0xFFFFFFFFu;
        const uint8_t* p = rows.Row(y) + uint64_t(rows.channels) * uint64_t(x);
        return rows.channels == 1 ? p[0] * 0x010101u : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    static uint32_t Gray(uint32_t v) { return v * 0x010101; }

    int peer_ = -1;
    pvx::Association a_;
    pvx::PageCanvas page_;
    Bytes response_;  // the data set of the last response that had one
};

}  // namespace test
