# Front door for the build: CMake does the work, this file names the jobs.
#   make check   install what is missing, check the layers, build, run every test (plain
#                and sanitizer builds), and make tidy when clang-tidy is installed
#   make tidy    clang-tidy's bug-prone and performance checks over the programs and the kit
#   make demo    build what is missing, then run a local door session with the sample configuration
#   make bench   install what the benchmarks need, build and run them, write docs/figures.md
#                (BENCH_STRICT=1: a goal not met fails)
#   make fuzz    build and run the fuzz targets (FUZZ_SECONDS each, default 600)
#   make coverage build with gcov in build-coverage, run every test, print the line and function
#                coverage per folder (also in build-coverage/coverage/summary.txt; the annotated
#                sources in build-coverage/coverage/index.html); not part of make check
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
COVERAGE_BUILD ?= build-coverage
FUZZ_SECONDS ?= 600
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build check deps layers tidy test test-asan coverage demo demo-remote bench fuzz clean install uninstall deb

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIN_SANITIZE=ON

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE no-asan

layers:
	@python3 scripts/check-layers
	@python3 scripts/check-ends
	@python3 scripts/check-docs

# clang-tidy's bug-prone and performance checks over the programs and the kit (.clang-tidy);
# make check runs it when clang-tidy is installed.
tidy: build
	@python3 scripts/tidy $(BUILD) $(JOBS)

check: deps layers
	$(MAKE) test
	@if command -v clang-tidy >/dev/null; then $(MAKE) tidy; else echo "tidy: clang-tidy not installed, skipped"; fi
	$(MAKE) test-asan

demo:
	@command -v cmake >/dev/null && command -v ninja >/dev/null || bash scripts/install-deps
	@bash scripts/demo-build $(BUILD) $(JOBS)
	@bash scripts/demo $(BUILD)

demo-remote:
	@command -v cmake >/dev/null && command -v ninja >/dev/null || bash scripts/install-deps
	@bash scripts/demo-build $(BUILD) $(JOBS)
	@bash scripts/demo --remote $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

# Removes what the last `make install` into the same PREFIX and DESTDIR put there.
uninstall:
	@test -f $(BUILD)/installed-files.txt || { echo "uninstall: nothing installed from $(BUILD)"; exit 1; }
	@while read -r f; do rm -fv "$$f"; done < $(BUILD)/installed-files.txt
	@rmdir "$(DESTDIR)$(PREFIX)/share/quin" "$(DESTDIR)$(PREFIX)/share/doc/quin" 2>/dev/null || true
	@rm -f $(BUILD)/installed-files.txt

deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/quin_*.deb

bench:
	@bash scripts/install-deps --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIN_BENCH=ON -DCMAKE_CXX_FLAGS=-g
	cmake --build build-bench -j $(JOBS)
	@bash scripts/bench build-bench

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIN_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# Debug (no optimisation, so that every line counts where it stands) with gcov's counters; the
# counters start from zero on every run. A test that fails is run again (up to three times), so
# that one end-to-end run upset by a busy machine does not change the figures; make check is
# where tests pass or fail.
coverage: deps
	cmake -S . -B $(COVERAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	@find $(COVERAGE_BUILD) -name '*.gcda' -delete
	@cd $(COVERAGE_BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:3; \
	  echo $$? > coverage-tests.rc
	@python3 scripts/coverage $(COVERAGE_BUILD) $(JOBS)
	@exit $$(cat $(COVERAGE_BUILD)/coverage-tests.rc)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(COVERAGE_BUILD) build-bench build-fuzz
