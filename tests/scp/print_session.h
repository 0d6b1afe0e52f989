// A print association served by the connection routine, driven as an SCU.
#pragma once

#include "dimse_builder.h"
#include "served_connection.h"

namespace test {

class PrintSession : public ServiceFixture {
public:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP"});
    }
    void Associate(ServedConnection& c, const std::string& sopClass = kGrayscalePrint) {
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, sopClass}, {3, kVerification}})));
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    }
    // Sends a request (command and data set PDUs) and reads the response command.
    std::map<uint32_t, Bytes> Ask(ServedConnection& c, const Bytes& request, const Bytes& dataSetPdus = {}) {
        EXPECT_TRUE(SendBytes(c.peer(), Cat({request, dataSetPdus})));
        lastCommand_ = ReadPdu(c.peer());
        return Elements(Fragment(lastCommand_));
    }
    // The response data set, its fragments joined into one PDU as if the
    // peer took PDUs of any length.
    Bytes ReadDataSet(ServedConnection& c) {
        Bytes whole = ReadPdu(c.peer());
        while (whole.size() >= 12 && !(whole[11] & 0x02)) {
            const Bytes next = ReadPdu(c.peer());
            if (next.size() < 12) break;
            whole.insert(whole.end(), next.begin() + 12, next.end());
            whole[11] = next[11];
        }
        if (whole.size() >= 12) {
            vx::ByteWriter lengths(whole.data(), 12);
            lengths.u8(4);
            lengths.u8(0);
            lengths.u32be(uint32_t(whole.size() - 6));
            lengths.u32be(uint32_t(whole.size() - 10));
        }
        return whole;
    }

    // A film box created with this display format (and more attributes):
    // its UID and its image boxes' UIDs, as the response names them.
    struct CreatedFilmBox {
        uint16_t status = 0xFFFF;
        std::string uid;
        std::vector<std::string> imageBoxes;
    };
    CreatedFilmBox CreateFilmBox(ServedConnection& c, const std::string& format, const Bytes& more = {},
                                 uint16_t messageId = 3) {
        const auto r = Ask(c, Request(0x0140, messageId, kFilmBox, "", true),
                           DataSetPdus(Cat({El(T(0x2010, 0x10), Str(format)), more})));
        CreatedFilmBox box;
        box.status = r.count(T(0, 0x0900)) ? uint16_t(r.at(T(0, 0x0900))[0] | r.at(T(0, 0x0900))[1] << 8) : 0xFFFF;
        if (r.count(T(0, 0x1000))) box.uid = UidText(r.at(T(0, 0x1000)));
        if (HasDataSet(r)) box.imageBoxes = ReferencedInstances(Fragment(ReadDataSet(c)));
        return box;
    }
    // Whether a data set follows the response (Command Data Set Type not 0x0101).
    static bool HasDataSet(const std::map<uint32_t, Bytes>& response) {
        const auto it = response.find(T(0, 0x0800));
        return it != response.end() && it->second.size() >= 2 && (it->second[0] | it->second[1] << 8) != 0x0101;
    }
    // The status of a response.
    static uint16_t Status(const std::map<uint32_t, Bytes>& response) {
        return response.count(T(0, 0x0900)) ? uint16_t(response.at(T(0, 0x0900))[0] | response.at(T(0, 0x0900))[1] << 8)
                                            : 0xFFFF;
    }

    Bytes lastCommand_;
};

}  // namespace test
