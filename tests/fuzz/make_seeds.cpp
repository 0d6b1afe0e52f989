// Writes the seed corpora of the fuzz targets from the requests of real
// sessions, as the tests build them: make_seeds DIR (DIR/association,
// DIR/print_session, DIR/config). Run once; its output is committed.
// Beside them, association/recorded_* are the bytes real clients sent the
// server (DCMTK's echoscu, the dcmjs-dimse session of tests/interop),
// recorded through a relay (socat -r FILE TCP-LISTEN:P TCP:server:port).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dimse_builder.h"

namespace {

using namespace test;

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

Bytes Image(const ImageDescription& d, size_t bytesPerPixel) {
    Bytes pixels(size_t(d.rows) * d.columns * bytesPerPixel);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
    return pixels;
}

// The fuzz targets are built with the fixed UID root "2.25.1": in a session
// of a film session and one film box, the film session is 2.25.1.1, the
// film box 2.25.1.2 and its image boxes 2.25.1.3.1, 2.25.1.3.2, …
const std::string kFilmSessionUid = "2.25.1.1", kFilmBoxUid = "2.25.1.2";
std::string ImageBoxUid(int position) { return "2.25.1.3." + std::to_string(position); }

Bytes NSet(const ImageDescription& d, size_t bytesPerPixel, bool color = false, size_t fragment = 40, int position = 1) {
    return Cat({Request(0x0120, 4, color ? kColorImageBox : kGrayImageBox, ImageBoxUid(position), true),
                DataSetPdus(ImageBoxDataSet(d, Image(d, bytesPerPixel), color), fragment)});
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : ".";
    const Bytes release = ReleaseRq();

    // Connections from their first byte.
    const auto association = root / "association";
    Write(association, "echo", Cat({AssociateRq("FUZZ", {{1, kVerification}}), EchoRq(1, UidValue(kVerification)), release}));
    Write(association, "print_three_contexts",
          Cat({AssociateRq("FUZZ", {{1, kGrayscalePrint}, {3, kColorPrint}, {5, kVerification}}), release}));
    Write(association, "worked_example", AssociateRq("FUZZ", "MODALITY", RequestItems({{1, kGrayscalePrint}})));
    Write(association, "unsupported_context", AssociateRq("FUZZ", {{1, kGrayscalePrint}, {3, "1.2.840.10008.5.1.1.23"}}));
    Write(association, "explicit_only", AssociateRq("FUZZ", {{1, kColorPrint, {kExplicitLE}}}));
    Write(association, "verification_first_many_echoes",
          Cat({AssociateRq("FUZZ", "MODALITY", RequestItems({{1, kVerification}, {3, kGrayscalePrint}}, 4096)),
               EchoRq(1, UidValue(kVerification)), Request(0x0110, 2, kPrinter, "1.2.840.10008.5.1.1.17", false, 3),
               EchoRq(3, UidValue(kVerification)), release}));
    Write(association, "unknown_called_title", AssociateRq("NOBODY", {{1, kGrayscalePrint}}));
    Write(association, "print_job_annotation_configuration",
          Cat({AssociateRq("FUZZ", {{1, kGrayscalePrint}, {3, kPrintJob}, {5, kAnnotationBox}, {7, kPrinterConfiguration}}),
               Request(0x0110, 1, kPrinterConfiguration, "1.2.840.10008.5.1.1.17.376", false, 7), release}));

    // Print associations after their request; the first byte chooses gray (0) or colour (1).
    const auto session = root / "print_session";
    const Bytes filmSession = Cat({Request(0x0140, 2, kFilmSession, "", true),
                                   DataSetPdus(Cat({El(T(0x2000, 0x10), Str("2 ")), El(T(0x2000, 0x50), Str("LABEL "))}))});
    const Bytes filmBox = Cat({Request(0x0140, 3, kFilmBox, "", true),
                               DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\2,2")),
                                                Undefined(T(0x2010, 0x0500),
                                                          Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kFilmSession)),
                                                                         El(T(0x0008, 0x1155), UidValue(kFilmSessionUid))})),
                                                               SequenceEnd()}))}))});
    const Bytes get = Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false);
    const Bytes action = Request(0x0130, 5, kFilmBox, kFilmBoxUid, false);
    const Bytes sessionAction = Request(0x0130, 7, kFilmSession, kFilmSessionUid, false);
    const Bytes remove = Request(0x0150, 6, kFilmBox, kFilmBoxUid, false);
    const ImageDescription gray8{4, 4}, gray16{4, 4, "MONOCHROME1", 16, 12};
    Write(session, "gray_2x2", Cat({Bytes{0}, get, filmSession, filmBox, NSet(gray8, 1), NSet(gray16, 2, false, 40, 2),
                                    NSet(gray8, 1, false, 40, 3), NSet({2, 6}, 1, false, 40, 4), action, remove, release}));
    // Two film boxes (2.25.1.2 and 2.25.1.4, image boxes 2.25.1.5.n), printed by the film session.
    const Bytes secondBox = Cat({Request(0x0140, 8, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("ROW\\1,2")))});
    Write(session, "two_film_boxes_session_print",
          Cat({Bytes{0}, filmSession, filmBox, NSet(gray8, 1), secondBox,
               Cat({Request(0x0120, 9, kGrayImageBox, "2.25.1.5.3", true), DataSetPdus(ImageBoxDataSet(gray16, Image(gray16, 2)))}),
               sessionAction, Request(0x0150, 10, kFilmSession, kFilmSessionUid, false), release}));
    const ImageDescription planes{4, 4, "RGB", 8, 8, 3}, pixels{4, 4, "RGB", 8, 8, 3, true, 0};
    Write(session, "color_planes_and_pixels",
          Cat({Bytes{1}, filmSession, filmBox, NSet(planes, 3, true), NSet(pixels, 3, true, 16), action, release}));
    // Explicit VR (byte 2): a film session, a film box with a sequence of defined length, an image.
    const Bytes explicitImage = Cat({Ex(T(0x0028, 0x2), "US", U16(1)), Ex(T(0x0028, 0x4), "CS", Str("MONOCHROME2 ")),
                                     Ex(T(0x0028, 0x10), "US", U16(4)), Ex(T(0x0028, 0x11), "US", U16(4)),
                                     Ex(T(0x0028, 0x100), "US", U16(8)), Ex(T(0x0028, 0x101), "US", U16(8)),
                                     Ex(T(0x0028, 0x102), "US", U16(7)), Ex(T(0x0028, 0x103), "US", U16(0)),
                                     Ex(T(0x7FE0, 0x10), "OB", Image(gray8, 1))});
    Write(session, "explicit_session",
          Cat({Bytes{2}, Request(0x0140, 2, kFilmSession, "", true), DataSetPdus(Ex(T(0x2000, 0x10), "IS", Str("1 "))),
               Request(0x0140, 3, kFilmBox, "", true),
               DataSetPdus(Cat({Ex(T(0x2010, 0x10), "ST", Str("STANDARD\\1,1")),
                                Ex(T(0x2010, 0x500), "SQ", DefinedItem(Cat({Ex(T(0x0008, 0x1150), "UI", UidValue(kFilmSession)),
                                                                            Ex(T(0x0008, 0x1155), "UI", Str("1.2.3.4 "))})))})),
               Request(0x0120, 4, kGrayImageBox, ImageBoxUid(1), true),
               DataSetPdus(Cat({Ex(T(0x2020, 0x10), "US", U16(1)), Ex(T(0x2020, 0x110), "SQ", DefinedItem(explicitImage))}), 24),
               action, release}));
    // Verification first and 512-byte PDUs (byte 3): printing on context 3.
    Write(session, "verification_first_small_pdus",
          Cat({Bytes{3}, EchoRq(1, UidValue(kVerification)), Request(0x0140, 3, kFilmBox, "", true, 3),
               DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\5,5")), 16372, 3),
               Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false, 1), release}));
    Write(session, "without_data_sets",
          Cat({Bytes{0}, Request(0x0140, 2, kFilmSession, "", false), Request(0x0140, 3, kFilmBox, "", false), action,
               Request(0x0110, 7, kPrintJob, "1.2.3", false), EchoRq(8, UidValue(kVerification))}));

    // Print Job, annotations and the printer's configuration (byte 4): a film
    // box of two texts (annotation boxes 2.25.1.4.n), one in GB18030, its
    // job (2.25.1.5) asked for, the SCU's answer to the job's first event.
    const Bytes annotated = Cat({Request(0x0140, 3, kFilmBox, "", true),
                                 DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x30), Str("2 "))}))});
    const auto text = [](int position, const Bytes& characterSet, const Bytes& value) {
        return Cat({Request(0x0120, uint16_t(10 + position), kAnnotationBox, "2.25.1.4." + std::to_string(position), true, 7),
                    DataSetPdus(Cat({characterSet.empty() ? Bytes{} : El(T(0x0008, 0x5), characterSet),
                                     El(T(0x2030, 0x10), U16(uint16_t(position))), El(T(0x2030, 0x20), value)}),
                                16372, 7)});
    };
    const Bytes eventAnswer = PData(5, 0x03, CommandSet({{T(0, 0x0002), UidValue(kPrintJob)}, {T(0, 0x0100), U16(0x8100)},
                                                         {T(0, 0x0120), U16(1)}, {T(0, 0x0800), U16(0x0101)},
                                                         {T(0, 0x0900), U16(0)}, {T(0, 0x1000), UidValue("2.25.1.5")}}));
    Write(session, "print_job_and_annotations",
          Cat({Bytes{4}, filmSession, annotated, text(1, {}, Str("HEAD CT ")), text(2, Str("GB18030 "), Bytes{0xD5, 0xC5, 0xC8, 0xFD}),
               NSet(gray8, 1), action, eventAnswer, Request(0x0110, 12, kPrintJob, "2.25.1.5", false, 5),
               Request(0x0110, 13, kPrinterConfiguration, "1.2.840.10008.5.1.1.17.376", false, 9), release}));

    // DICOM over TLS: the decrypted stream of a whole print association.
    const auto tls = root / "tls";
    Write(tls, "print_session_over_tls",
          Cat({AssociateRq("FUZZ", {{1, kGrayscalePrint}}), get, filmSession, filmBox, NSet(gray8, 1),
               NSet(gray16, 2, false, 40, 2), action, remove, release}));
    Write(tls, "echo_over_tls", Cat({AssociateRq("FUZZ", {{1, kVerification}}), EchoRq(1, UidValue(kVerification)), release}));

    // Configuration files: the defaults, four mappings, one byte too many.
    const auto config = root / "config";
    Bytes image(614, 0);
    image[0] = 1;
    std::memcpy(&image[4], "104", 3);
    std::memcpy(&image[24], "Palisandervox", 13);
    std::memcpy(&image[124], "Palisandervox", 13);
    Write(config, "defaults", image);
    Bytes four = image;
    four[0] = 4;
    for (int i = 1; i < 4; ++i) {
        std::memcpy(&four[24 + 118 * i], "Laser", 5);
        four[124 + 118 * i] = 'A';
        four[125 + 118 * i] = char('0' + i);
    }
    Write(config, "four_entries", four);
    Bytes longer = image;
    longer.push_back('\n');
    Write(config, "newline_added", longer);
    return 0;
}
