# The front door: make deps | build | test | play | bench | fuzz
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
DEBUG_DIR := build/debug
FUZZ_DIR := build/fuzz
CMAKE_COMMON := -G Ninja $(if $(CI),-DQM_WERROR=ON)
SECONDS ?= 30

.PHONY: deps build test play bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQM_BIN_DIR=$(CURDIR)/build/bin >/dev/null
	@cmake --build $(RELEASE_DIR) -j$(JOBS)

test: deps
	@cmake -S . -B $(DEBUG_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
	@cmake --build $(DEBUG_DIR) -j$(JOBS)
	@cd $(DEBUG_DIR) && ctest --output-on-failure -j$(JOBS)

play: build
	@build/bin/quillmarch $(ARGS)

bench: build
	@bash scripts/run-benchmarks build/bin

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target qm_fuzzers
	@bash scripts/run-fuzzers $(FUZZ_DIR)/bin $(SECONDS)

clean:
	rm -rf build
