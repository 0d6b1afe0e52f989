// A surface bound to a memory context of its own, created and released together.
#include "lumbra.h"

LUMBRA_API int32_t CreateDibSeletcDC(int32_t width, int32_t height, uint8_t** pixels, RasterContext** context,
                                     RasterSurface** surface, RasterSurface** previous) {
    if (width == 0 || height == 0 || !pixels || !context || !surface || !previous) return 0;
    // The smart pointer keeps the context until release below, so a failed surface creation
    // returns without leaking it.
    vx::ContextPtr dc(vx::NewMemoryContext());
    if (!dc) return 0;
    uint8_t* bits = nullptr;
    RasterSurface* s = CreateDIBSectionX(width, height, &bits);
    if (!s) return 0;
    // What the context held before goes back to the caller, because DeleteDibSelectDC needs it to
    // undo the selection and refuses a null one.
    RasterSurface* displaced = vx::SelectSurface(dc.get(), s);
    *pixels = bits;
    *context = dc.release();
    *surface = s;
    *previous = displaced;
    return 1;
}

LUMBRA_API int32_t DeleteDibSelectDC(RasterContext** context, RasterSurface** surface, RasterSurface** previous) {
    if (!context || !surface || !previous || !*context || !*surface || !*previous) return 0;
    // Putting the previous surface back first means the context no longer holds the one deleted
    // below.
    vx::SelectSurface(*context, *previous);
    const bool contextDeleted = vx::DeleteContext(*context);
    const bool surfaceDeleted = vx::DeleteSurface(*surface);
    // Checked only after both deletions have run, so a failure of the first doesn't skip the
    // second.
    if (!contextDeleted || !surfaceDeleted) return 0;
    *context = nullptr;
    *surface = nullptr;
    *previous = nullptr;
    return 1;
}
