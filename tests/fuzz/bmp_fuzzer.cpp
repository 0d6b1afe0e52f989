// BMP files as LoadBitmapX reads them from disk.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "lumbra.h"
#include "raster.h"

namespace {

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp replaces the X's in place, so this must be a writable array; the unique directory
    // keeps parallel processes off each other's file.
    char pattern[] = "/tmp/velmora-fuzz-bmp-XXXXXX";
    path = std::string(::mkdtemp(pattern)) + "/image.bmp";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        // Closing flushes the buffered bytes; without it the load below could see a truncated
        // image.
        std::fclose(f);
    }
    // A surface left undeleted would add up over the many inputs one process runs.
    if (RasterSurface* surface = LoadBitmapX(path.c_str())) vx::DeleteSurface(surface);
    return 0;
}
