# vorl: the two everyday commands are `make run` and `make test`.
#   make run     install missing packages, build build/vorl (and only what it runs), start it
#                (ARGS="--play" etc.)
#   make build   build build/vorl and everything else of the plain build
#   make test    every test under ASan+UBSan (each fuzz target for a short time, each
#                end-to-end script once), and the threaded ones under TSan
#   make bench   benchmarks against their peers, printed as ratios
#   make fuzz    the fuzz targets for longer (FUZZ_SECONDS, default 120)
#   make discs   the synthetic game discs for runs by hand, into DISCS (default build/discs)
#
# The ASan+UBSan build is clang's (a third of gcc's compile time with both sanitizers, and
# libFuzzer comes with it); it and the TSan build (gcc's, warnings and all, the program
# too) are at -O1 with line tables only: they exist to run the tests. The plain build is
# gcc's, what `make run` builds.

JOBS ?= $(shell nproc)
# Most tests wait on threads, windows and child programs rather than compute.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
GEN := -G Ninja
# Many GL programs run side by side: Mesa's software renderer drawing on the caller's thread
# costs a third less processor time than its own drawing threads handing work around.
CTEST := env LP_NUM_THREADS=0 ctest --output-on-failure -j$(TEST_JOBS)
# -noreset: a server that resets when its last client leaves drops the connections it has
# accepted but not yet set up, and a program starting at that moment finds no display.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Test-only builds: optimised lightly, line tables only.
CI_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
SAN_CONFIG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CI_FLAGS)
FUZZ_SECONDS ?= 120
DISCS ?= build/discs

.PHONY: deps configure-plain build build-program run test test-asan test-tsan test-fuzz \
	build-asan build-tsan bench fuzz discs clean

deps:
	@bash scripts/install-deps.sh

# Configured once: after that, building regenerates by itself when a CMakeLists.txt
# changes, and a `make run` that finds nothing changed starts the program at once.
configure-plain: deps build/build.ninja

# Line tables only: a crash's report still names the function and line, and the
# compiler's time goes into the program rather than into its debug information.
build/build.ninja:
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

build: configure-plain
	cmake --build build -j$(JOBS)

# The program and the confined children it starts (the dub decoder, the font rasteriser),
# nothing else: the tests of the plain build are compiled by `make build` and `make test`,
# not before a player's first start.
build-program: configure-plain
	cmake --build build -j$(JOBS) --target vorl

run: build-program
	./build/vorl $(ARGS)

# The plain build's tests are only built by `make build`: everything of them runs under
# ASan+UBSan already.
test: test-asan test-tsan

build-asan: deps
	cmake -S . -B build-asan $(GEN) $(SAN_CONFIG) -DVORL_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)

# Every test, the fuzz targets for their short run and the end-to-end scripts among them.
test-asan: build-asan
	cd build-asan && $(SAN_ENV) $(XVFB) $(CTEST)

# The program too: two files more, and gcc has compiled every file of it.
build-tsan: deps
	cmake -S . -B build-tsan $(GEN) $(CI_FLAGS) -DVORL_TSAN=ON
	cmake --build build-tsan -j$(JOBS) --target all_tests vorl

test-tsan: build-tsan
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(XVFB) $(CTEST) -L threads

# The fuzz targets alone, for their short run.
test-fuzz: deps
	cmake -S . -B build-asan $(GEN) $(SAN_CONFIG) -DVORL_SANITIZE=ON
	cmake --build build-asan -j$(JOBS) --target all_fuzzers
	cd build-asan && $(SAN_ENV) $(CTEST) -L fuzz

bench: deps
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j$(JOBS) --target all_benches
	@set -e; for b in build-bench/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; $(XVFB) "$$b"; done

# The long runs leave build-asan at the short run again however they end, a failed build
# or a target that finds a crash among them: `make test` would otherwise fuzz for minutes.
fuzz: deps
	@set -e; trap 'cmake -S "$(CURDIR)" -B "$(CURDIR)/build-asan" -UVORL_FUZZ_SECONDS > /dev/null' EXIT; \
	cmake -S . -B build-asan $(GEN) $(SAN_CONFIG) -DVORL_SANITIZE=ON -DVORL_FUZZ_SECONDS=$(FUZZ_SECONDS); \
	cmake --build build-asan -j$(JOBS) --target all_fuzzers; \
	cd build-asan && $(SAN_ENV) ctest --output-on-failure -L fuzz

discs:
	PYTHONDONTWRITEBYTECODE=1 python3 tests/fixtures/make_game_discs.py --out $(DISCS)

clean:
	rm -rf build build-asan build-tsan build-bench .fixture-cache
