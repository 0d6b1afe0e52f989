# Set-up, build, test and run on Debian 12. `make run` and `make test` install
# what is missing (as root) or print the apt-get line to run (otherwise).

PACKAGES := build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
            imagemagick dcmtk libcups2-dev zlib1g-dev libssl-dev openssl poppler-utils \
            cups cups-client cups-ipp-utils printer-driver-cups-pdf dbus \
            qt6-base-dev fonts-wqy-microhei dpkg-dev file systemd procps lintian help2man \
            libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core tesseract-ocr tesseract-ocr-eng \
            tesseract-ocr-chi-sim libsqlite3-dev chromium python3-prometheus-client curl \
            libisal-dev
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build interop run test test-sanitize test-thread bench bench-print bench-page bench-memory soak fuzz package clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null && command -v npm >/dev/null || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# Builds only the program and its libraries, then runs it.
run: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target velmora
	./build/bin/velmora

# The third-party SCU of the interoperability tests and the driver of the
# browser tests (playwright-core, with Debian's Chromium), at their pinned
# versions; installed only when one is missing or at another version.
interop: deps
	@cd tests/interop && \
	  pinned=$$(node -p "['dcmjs-dimse','playwright-core'].map(p => require('./package-lock.json').packages['node_modules/' + p].version).join()") && \
	  have=$$(node -p "['dcmjs-dimse','playwright-core'].map(p => require('./node_modules/' + p + '/package.json').version).join()" 2>/dev/null); \
	  [ "$$have" = "$$pinned" ] || npm ci --no-audit --no-fund --loglevel=error --prefer-offline --fetch-retries=0 --fetch-timeout=20000 || { \
	    echo "note: dcmjs-dimse and playwright-core could not be installed (no npm registry?): the tests that need them are skipped"; \
	    [ -z "$$VELMORA_REQUIRE_INTEROP" ]; }

test: build interop
	@lpstat -v velmora-ipp >/dev/null 2>&1 || echo "note: the CUPS printing tests are skipped: no CUPS queues velmora-ipp and velmora-pdf (as root, tests/integration/cups_setup.sh makes them)"
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps interop
	cmake -S . -B build-asan -DVELMORA_SANITIZE=address,undefined -DVELMORA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The threaded tests (printer table, listener, connections) under ThreadSanitizer.
test-thread: deps interop
	cmake -S . -B build-tsan -DVELMORA_SANITIZE=thread -DVELMORA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R 'PrinterTable|Negotiation|Verification|PrintAssociation|PrintManagement|Composition|HostilePeer|ResponseWrite|PrintBehind|FilmPrinting|FilmSpool|FilmAsRequested|FilmChoice|Listener|ConnectionBound|ServiceExit|Reload|headless|dcmjs|spool_films|ExplicitSession|Access|TlsConnection|tls_access|PrintJobs|Annotations|print_job_events|FilmHistory|KeptBlocks|PdfPage|ScaledCopy|TwoCores|EventReport|HttpRequest|film_history'

bench: build
	./build/bin/raster_bench
	./build/bin/service_bench

# The same print session against DCMTK's dcmprscp and ours, side by side
# (another SCP alone: build/bin/print_scp_bench HOST PORT AE).
bench-print: build
	./build/bin/print_scp_bench

# The status page with 10,000 films in its history: page and /metrics times,
# the films page in headless Chromium, and what a kept film takes on disk.
bench-page: build interop
	bench/status_page_bench.sh build/bin/velmora

# Peak resident memory against --image-memory 64, 256 and 1024 MiB, with
# clients that want far more than the bound (CLIENTS, default 48).
CLIENTS ?= 48
bench-memory: build
	./build/bin/memory_bound $(CLIENTS) 10

# The server against 200 concurrent print sessions, 10,000 idle connections
# and 1,000 vanishing peers, with its thread, descriptor and memory figures.
soak: build
	./build/bin/soak

# The libFuzzer targets, each run for FUZZ_SECONDS on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON \
	  -DVELMORA_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	tests/fuzz/run.sh build-fuzz/bin $(FUZZ_SECONDS)

# The Debian packages, build/velmora_<version>_amd64.deb (the service and
# the command line) and build/velmora-window_<version>_amd64.deb (the
# window): a release build with Debian's hardening flags, whose
# configuration lives in the service's state folder; lintian checks them.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVELMORA_CONFIG_DIR=/var/lib/velmora -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF \
	  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS) -pie" -DCMAKE_SHARED_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build build-package -j $(JOBS)
	rm -f build-package/velmora*.deb
	cd build-package && cpack
	mkdir -p build && rm -f build/velmora*.deb && cp build-package/velmora*.deb build/
	lintian --fail-on error,warning build/velmora*.deb

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package
