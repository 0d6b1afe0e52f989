// Pixel and scaling throughput: the baselines of the print path.
#include <benchmark/benchmark.h>

#include "lumbra.h"

namespace {

// Keeps a surface selected into a memory context of its own while the object lives. The destructor
// puts the previous surface back before the members go, the context first, then the surface.
struct Canvas {
    Canvas(int32_t w, int32_t h) : surface(vx::NewSurface(w, h)), dc(vx::NewMemoryContext()) {
        previous = vx::SelectSurface(dc.get(), surface.get());
        // 31 is odd, so the bytes take all 256 values before they repeat (0, 31, ... 248, 23). The
        // stride counts, so row padding is filled too.
        for (uint64_t i = 0; i < uint64_t(surface->stride) * h; ++i) surface->bits[i] = uint8_t(i * 31);
    }
    ~Canvas() { vx::SelectSurface(dc.get(), previous); }
    vx::SurfacePtr surface;
    vx::ContextPtr dc;
    RasterSurface* previous = nullptr;
};

void SetPixelFill2048(benchmark::State& state) {
    uint8_t* bits = nullptr;
    vx::SurfacePtr s(CreateDIBSectionX(2048, 2048, &bits));
    for (auto _ : state) {
        // Up to 255, x ^ y lands in all three bytes alike (0x12 gives 0x121212); larger values
        // carry from one byte into the next.
        for (int32_t y = 0; y < 2048; ++y)
            for (int32_t x = 0; x < 2048; ++x) SetDibBitmapPixel(bits, 2048, 2048, x, y, uint32_t(x ^ y) * 0x010101);
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(2048.0 * 2048 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(SetPixelFill2048)->Unit(benchmark::kMillisecond);

void ScaledCopy(benchmark::State& state, int32_t from, int32_t to, vx::ScaleMode mode) {
    // Canvases and scale mode are set up before the loop, so their cost is not timed.
    Canvas src(from, from), dst(to, to);
    vx::SetScaleMode(dst.dc.get(), mode);
    for (auto _ : state) {
        vx::ScaledCopy(dst.dc.get(), {0, 0, to, to}, src.dc.get(), {0, 0, from, from});
        benchmark::ClobberMemory();
    }
    // Counted in target pixels written.
    state.counters["Mpixel/s"] = benchmark::Counter(double(to) * to * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(ScaledCopy, nearest_2048_to_1024, 2048, 1024, vx::ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScaledCopy, nearest_512_to_1024, 512, 1024, vx::ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScaledCopy, smooth_2048_to_1024, 2048, 1024, vx::ScaleMode::Smooth)->Unit(benchmark::kMillisecond);
// 4961 / 1025 is about 4.84, an uneven ratio beside the 2:1 and 1:2 cases above.
BENCHMARK_CAPTURE(ScaledCopy, smooth_1025_to_4961, 1025, 4961, vx::ScaleMode::Smooth)->Unit(benchmark::kMillisecond);

}  // namespace
