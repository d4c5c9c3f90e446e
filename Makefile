# Front door. `make test` and `make demo` work from a fresh clone on a fresh
# Debian machine: both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: deps build release test demo bench deb fuzz clean

deps:
	bash scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Every build the checks need, then one test run over all of them: the
# sanitizer build's own tests, the end-to-end, crash and fault tests, and
# (through tests/ci) the ThreadSanitizer tests, the fuzz targets for 30
# seconds each and the Debian package's lintian and install check.
test: build release
	cd build/release && cpack -G DEB -B package >/dev/null
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target log_test psutil_test relay_store_test app_migrate_test app_migrate_skim_test encoding_json_stream_test \
	  encoding_json_shares_test os_pool_test
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset dev -j $(JOBS)

deb: release
	cd build/release && cpack -G DEB -B package

# Every fuzz target for FUZZ_SECONDS each (short by default).
FUZZ_SECONDS ?= 10
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run $(FUZZ_SECONDS)

# Builds only the program that the demo runs (not the tests or benchmarks).
demo: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target orva-migrate
	bash scripts/demo

bench: release
	bash bench/run build/release

clean:
	rm -rf build
