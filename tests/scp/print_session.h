// A print association served by the connection routine, driven as an SCU.
#pragma once

#include "dimse_builder.h"
#include "served_connection.h"

namespace test {

class PrintSession : public ServiceFixture {
protected:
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
    Bytes ReadDataSet(ServedConnection& c) { return ReadPdu(c.peer()); }

    Bytes lastCommand_;
};

}  // namespace test
