# vorl: the two everyday commands are `make run` and `make test`.
#   make run     install missing packages, build, start build/vorl (ARGS="--play" etc.)
#   make build   build build/vorl
#   make test    every test, then again under ASan+UBSan, the threaded ones under TSan,
#                and each fuzz target for a short time
#   make bench   benchmarks against their peers, printed as ratios
#   make fuzz    the fuzz targets for longer (FUZZ_SECONDS, default 120)
#   make discs   the synthetic game discs for runs by hand, into DISCS (default build/discs)

JOBS ?= $(shell nproc)
GEN := -G Ninja
CTEST := ctest --output-on-failure -j$(JOBS)
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_SECONDS ?= 120
DISCS ?= build/discs

.PHONY: deps build run test test-plain test-asan test-tsan test-fuzz bench fuzz discs clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS)

run: build
	./build/vorl $(ARGS)

test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	cd build && $(XVFB) $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && $(SAN_ENV) $(XVFB) $(CTEST)

test-tsan: deps
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_TSAN=ON
	cmake --build build-tsan -j$(JOBS) --target all_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(XVFB) $(CTEST) -L threads

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS) --target all_fuzzers
	cd build-fuzz && $(SAN_ENV) $(CTEST) -L fuzz

bench: deps
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j$(JOBS) --target all_benches
	@set -e; for b in build-bench/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; $(XVFB) "$$b"; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORL_FUZZ=ON \
		-DVORL_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build-fuzz -j$(JOBS) --target all_fuzzers
	cd build-fuzz && $(SAN_ENV) ctest --output-on-failure -L fuzz
	cmake -S . -B build-fuzz -DVORL_FUZZ_SECONDS=10 > /dev/null

discs:
	PYTHONDONTWRITEBYTECODE=1 python3 tests/fixtures/make_game_discs.py --out $(DISCS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
