# TELMOR: the two set-up commands are `make demo` and `make check`.
JOBS  ?= $(shell nproc)
BUILD ?= build
SAN   ?= $(BUILD)/san

.PHONY: all deps build check demo bench clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMOR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
check: build
	cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=Debug -DTELMOR_SANITIZE=ON -DTELMOR_BENCH=OFF
	cmake --build $(SAN) -j $(JOBS)
	cd $(SAN) && ctest -j $(JOBS) --output-on-failure --timeout 600

demo: build
	sh scripts/demo.sh $(BUILD)/bin

# Benchmarks build with the programs; each prints its own figures.
bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
