// Hot pixel loops are also built for AVX2, chosen at load time where the
// processor has it. Sanitizer builds leave that out: their runtimes are not
// ready when the choice is made.
#pragma once

#if defined(VELMORA_SANITIZED)
#define VECTORISED
#else
#define VECTORISED __attribute__((target_clones("avx2", "default")))
#endif
