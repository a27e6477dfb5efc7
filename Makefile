# TELMOR: the two set-up commands are `make demo` and `make check`.
JOBS  ?= $(shell nproc)
BUILD ?= build
SAN   ?= $(BUILD)/san

.PHONY: all deps build check demo bench package clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMOR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
# The fuzz targets run first, so the test runner's summary closes the run.
check: build
	$(MAKE) fuzz-check
	cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=Debug -DTELMOR_SANITIZE=ON -DTELMOR_BENCH=OFF
	cmake --build $(SAN) -j $(JOBS)
	cd $(SAN) && ctest -j $(JOBS) --output-on-failure --timeout 600

demo: build
	sh scripts/demo.sh $(BUILD)/bin

# Benchmarks build with the programs; each prints its own figures.
bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

# The Debian package: a Release build without the tests, then CPack; the
# .deb is left in $(BUILD)/.
package: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTELMOR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

clean:
	rm -rf $(BUILD)

# Fuzz targets (clang, libFuzzer, ASan, UBSan): a project of their own in
# fuzz/. `make fuzz` runs every target FUZZ_SECONDS long, all at once;
# `make fuzz-check` (part of `make check`) runs each for 30 seconds. A crash,
# hang, leak or broken invariant fails the step.
FUZZ_SECONDS ?= 600
FUZZ_BUILD   ?= $(BUILD)/fuzz

fuzz-build: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	sh fuzz/run.sh $(FUZZ_BUILD) 30
