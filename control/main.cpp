#include <cstdio>

#include "palisandervox.h"

int main() {
    std::printf("velmora: print table at %p\n", static_cast<void*>(GetPrinterInfoList()));
    return 0;
}
