# The front door: make deps | build | test | play | bench | fuzz | fuzz-smoke
#
# make test replays every fuzz target's committed corpus (a ctest each, in
# the sanitizer build) and then, when clang is installed, runs each real
# libFuzzer target for FUZZ_SMOKE_SECONDS, all at once: one clang build
# (ccache makes it cheap after the first) and a few seconds of wall time.
# FUZZ_SMOKE=0 skips that part; make fuzz SECONDS=N is the long run.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
DEBUG_DIR := build/debug
FUZZ_DIR := build/fuzz
CMAKE_COMMON := -G Ninja $(if $(CI),-DQM_WERROR=ON)
SECONDS ?= 30
FUZZ_SMOKE ?= 1
FUZZ_SMOKE_SECONDS ?= 5
HAVE_CLANG := $(shell command -v clang++ >/dev/null 2>&1 && echo 1)

.PHONY: deps build test play bench fuzz fuzz-build fuzz-smoke clean soak web web-client

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQM_BIN_DIR=$(CURDIR)/build/bin >/dev/null
	@cmake --build $(RELEASE_DIR) -j$(JOBS)

# The browser test needs the built client: make test builds it too where
# emscripten is installed (install-deps installs it), and the test says
# it is skipped where it is not.
test: deps
	@bash scripts/web-test-deps
	@if command -v emcmake >/dev/null 2>&1; then $(MAKE) --no-print-directory web-client; \
	 else echo "make test: emscripten is missing, so the browser client is not built and its test is skipped"; fi
	@cmake -S . -B $(DEBUG_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
	@cmake --build $(DEBUG_DIR) -j$(JOBS)
	@cd $(DEBUG_DIR) && ctest --output-on-failure -j$(JOBS)
ifeq ($(FUZZ_SMOKE)$(HAVE_CLANG),11)
	@$(MAKE) --no-print-directory fuzz-smoke
endif

# Without a display there is no window to open: a newcomer still sees the
# game work in a headless four-bot match.
play: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make play: no display here, so a headless four-bot match plays instead:"; \
	  build/bin/quillmarch --headless --bots 4 $(ARGS); \
	else \
	  build/bin/quillmarch $(ARGS); \
	fi

bench: build
	@bash scripts/web-test-deps
	@$(MAKE) --no-print-directory web-client
	@bash scripts/run-benchmarks build/bin

# 50 bot rooms with churn against one server for MINUTES of load, then a
# verdict on what the server still holds and how its memory grew.
MINUTES ?= 10
soak: build
	@python3 scripts/soak --minutes $(MINUTES) --bin build/bin

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target qm_fuzzers

fuzz: fuzz-build
	@bash scripts/run-fuzzers $(FUZZ_DIR)/bin $(SECONDS)

fuzz-smoke: fuzz-build
	@bash scripts/run-fuzzers $(FUZZ_DIR)/bin $(FUZZ_SMOKE_SECONDS)

# The browser client into build/web/ (page, js, wasm, packed content and
# their .gz copies), with Debian's emscripten against the libraries
# scripts/web-deps builds once into the user's cache. The desktop build
# never needs any of it.
WEB_DIR := build/web
WEB_BUILD_DIR := build/web-build
web: deps web-client
web-client:
	@prefix=$$(bash scripts/web-deps) || exit 1; \
	mkdir -p $(WEB_BUILD_DIR); \
	export NODE_PATH="$${NODE_PATH:+$$NODE_PATH:}/usr/share/nodejs"; \
	emcmake cmake -S . -B $(WEB_BUILD_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_FIND_ROOT_PATH="$$prefix" -DQM_BIN_DIR=$(CURDIR)/$(WEB_DIR) >$(WEB_BUILD_DIR).log 2>&1 \
	  || { tail -n 20 $(WEB_BUILD_DIR).log; echo "make web: configuring failed (see $(WEB_BUILD_DIR).log)"; exit 1; }; \
	cmake --build $(WEB_BUILD_DIR) -j$(JOBS) && echo "make web: the page is in $(WEB_DIR)/"

clean:
	rm -rf build
