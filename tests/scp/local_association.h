// A print association served in-process over a socket pair, so that the
// page it composes can be looked at after each request.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "command_dispatcher.h"
#include "dimse_builder.h"
#include "lumbra.h"
#include "print_association.h"

namespace test {

class LocalAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer_ = sv[0];
        ASSERT_TRUE(pvx::ConstructAssociation(a_, sv[1]));
        // Requests come on context 1, accepted for grayscale print.
        a_.contexts = {{1, pvx::Acceptance, pvx::ServiceKind::GrayscalePrint}};
        drainer_ = std::thread([this] {
            uint8_t buf[4096];
            while (::recv(peer_, buf, sizeof buf, 0) > 0) {
            }
        });
    }
    void TearDown() override {
        ::shutdown(a_.connectionSocket, SHUT_RDWR);
        drainer_.join();
        ::close(a_.connectionSocket);
        ::close(peer_);
    }
    // Sends the PDUs of one request and serves its command.
    void Serve(const Bytes& pdus) {
        std::thread writer([&] { SendBytes(peer_, pdus); });
        ASSERT_TRUE(pvx::ReceivePduHeader(a_.pduHeader, a_.reader));
        ASSERT_TRUE(pvx::ReceiveDataPduBody(a_.reader, a_.pduHeader, a_.commandPdu));
        pvx::DispatchCommand(a_, 0);
        writer.join();
    }
    void FilmBox(const std::string& format) {
        Serve(Cat({Request(0x0140, 1, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str(format)))}));
    }
    void SetImage(const ImageDescription& s, const Bytes& pixels, size_t fragment = 16372, bool color = false) {
        Serve(Cat({Request(0x0120, 2, color ? kColorImageBox : kGrayImageBox, "2013.06.05.16.0000", true),
                   DataSetPdus(ImageBoxDataSet(s, pixels, color), fragment)}));
    }
    uint32_t Pixel(int32_t x, int32_t y) const {
        const auto& c = a_.canvas;
        return GetDibBitmapPixel(c.page.canvasBits, c.canvasWidth, c.canvasHeight, x, y);
    }
    static uint32_t Gray(uint32_t v) { return v * 0x010101; }

    int peer_ = -1;
    pvx::Association a_;
    std::thread drainer_;
};

}  // namespace test
