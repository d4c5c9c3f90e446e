# Front door. `make test` and `make demo` work from a fresh clone on a fresh
# Debian machine: both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: deps build release test demo bench deb clean

deps:
	bash scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset dev -j $(JOBS)

deb: release
	cd build/release && cpack -G DEB -B package

demo: release
	bash scripts/demo

bench: release
	bash bench/run

clean:
	rm -rf build
