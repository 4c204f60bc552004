# The front door: `make demo` and `make test` set everything up from nothing.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The test binaries of the rooms that run threads, run under ThreadSanitizer.
TSAN_TESTS = io_tests codec_tests work_tests verify_tests store_tests trust_tests catalog_tests
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-19
# Seconds each fuzz target runs in `make fuzz`; `make test` runs each for 15.
FUZZ_SECONDS ?= 60
# Every fuzz/<name>.cpp is the target fuzz_<name>, but for the helpers linked
# into each of them (as CMakeLists.txt has it).
FUZZ_HELPERS = scratch
FUZZ_TARGETS = $(sort $(filter-out $(FUZZ_HELPERS),$(basename $(notdir $(wildcard fuzz/*.cpp)))))
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CLANG_FORMAT ?= clang-format-19
# The C++ files `make format` rewrites and `make format-check` checks.
FORMAT_FILES = $(shell find src tests fuzz bench -name '*.cpp' -o -name '*.h' | sort)

.PHONY: all deps build test test-asan test-tsan demo install clean fuzz help format format-check

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZPA_SANITIZE=ON

test: format-check build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz FUZZ_SECONDS=15

# Every test again in a Debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: deps $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZPA_TSAN=ON

test-tsan: deps $(TSAN_BUILD)/build.ninja
	ninja -C $(TSAN_BUILD) -j $(JOBS) $(TSAN_TESTS)
	for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/$$t || exit 1; \
	done

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZPA_FUZZ=ON

# One fuzzer process at a time, each target for FUZZ_SECONDS.
fuzz: deps $(FUZZ_BUILD)/build.ninja
	ninja -C $(FUZZ_BUILD) -j $(JOBS) $(addprefix fuzz_,$(FUZZ_TARGETS))
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Only the binary (and the manual pages its target brings): the demo runs
# nothing else.
demo: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS) zpapack
	scripts/demo $(BUILD)/zpapack

format: deps
	@echo "$(CLANG_FORMAT) -i: $(words $(FORMAT_FILES)) files of src tests fuzz bench"
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check: deps
	@echo "$(CLANG_FORMAT) --dry-run -Werror: $(words $(FORMAT_FILES)) files of src tests fuzz bench"
	@$(CLANG_FORMAT) --dry-run -Werror $(FORMAT_FILES)

# An optimised build of its own for installing and packaging: Release flags,
# only the binary built, stripped when installed.
RELEASE_BUILD ?= build-release
.PHONY: release deb
release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	ninja -C $(RELEASE_BUILD) -j $(JOBS) zpapack

# Installs into $(DESTDIR)$(PREFIX): bin/zpapack, the manual pages zpapack(1),
# zpapack-manifest(5) and zpapack-store(5), the bash, zsh and fish completions
# and share/zpapack/schemas/.
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip

# zpapack_<version>_<arch>.deb in the top directory.
deb: release
	rm -rf $(RELEASE_BUILD)/deb
	cpack --config $(RELEASE_BUILD)/CPackConfig.cmake -B $(RELEASE_BUILD)/deb
	cp $(RELEASE_BUILD)/deb/zpapack_*.deb .

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) \
	  $(BENCH_BUILD) $(COVERAGE_BUILD)
	rm -f zpapack_*.deb

# Benchmarks in a Release build of their own: the micro-benchmarks (MICRO),
# then scripts/bench on the generated trees of SCALES (small medium many large
# huge), the imports into stores of STORE_ROWS apps, catalog add of ADD_APPS
# packages and the signed stores (SIGN_ROWS, SIGN_RATIO_APPS). Each part set
# empty is skipped, so that `make bench MICRO= SCALES= STORE_ROWS= ADD_APPS=`
# runs only the signed stores.
BENCH_BUILD ?= build-bench
MICRO ?= yes
SCALES ?= small medium
BENCH_RUNS ?= 5
.PHONY: bench
bench: deps
	scripts/install-bench-deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZPA_BENCH=ON
	ninja -C $(BENCH_BUILD) -j $(JOBS) zpapack $(if $(MICRO),micro_bench)
	$(if $(MICRO),$(BENCH_BUILD)/micro_bench)
	scripts/bench --binary $(BENCH_BUILD)/zpapack --scales "$(SCALES)" --runs $(BENCH_RUNS)

# Line and branch coverage of src/ by the test suites (unit, end-to-end and
# script tests) in a --coverage build of its own, printed per folder. Not
# part of `make test`.
COVERAGE_BUILD ?= build-coverage
.PHONY: coverage
coverage: deps
	scripts/install-coverage-deps
	cmake -S . -B $(COVERAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage
	ninja -C $(COVERAGE_BUILD) -j $(JOBS)
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	ctest --test-dir $(COVERAGE_BUILD) --output-on-failure -j $(JOBS)
	scripts/coverage-table $(COVERAGE_BUILD)

help:
	@echo 'make [target] [VARIABLE=value ...]'
	@echo
	@echo 'Targets:'
	@echo '  all           the same as build (the default)'
	@echo '  deps          install the Debian packages building and testing need (apt-get, sudo)'
	@echo '  build         build everything in $(BUILD)/ (RelWithDebInfo): the tool, every test, the header checks'
	@echo '  demo          build only $(BUILD)/zpapack and run it on the bundled examples, in build/demo/'
	@echo '  test          format-check, build, every test, then test-asan, test-tsan, fuzz (15 s a target)'
	@echo '  test-asan     every test in a Debug build under ASan + UBSan, in $(ASAN_BUILD)/'
	@echo '  test-tsan     the tests of the rooms that run threads under TSan, in $(TSAN_BUILD)/'
	@echo '  fuzz          each fuzz target (every fuzz/<name>.cpp) for FUZZ_SECONDS, in $(FUZZ_BUILD)/'
	@echo '  format        reformat the C++ sources in place with $(CLANG_FORMAT) and .clang-format'
	@echo '  format-check  fail when a C++ source differs from what format would write'
	@echo '  release       an optimised Release build of the binary only, in $(RELEASE_BUILD)/'
	@echo '  install       install the release build, stripped, into $$(DESTDIR)$(PREFIX)'
	@echo '  deb           the Debian package zpapack_<version>_<arch>.deb, in this directory'
	@echo '  bench         micro-benchmarks and scripts/bench on SCALES, in $(BENCH_BUILD)/: trees,'
	@echo '                store imports (STORE_ROWS), signed stores (SIGN_ROWS, SIGN_RATIO_APPS);'
	@echo '                a part set empty is skipped: MICRO= SCALES= STORE_ROWS= runs only the signing'
	@echo '  coverage      line and branch coverage of src/ per folder, in $(COVERAGE_BUILD)/'
	@echo '  clean         remove every build directory above and the copied .deb'
	@echo '  help          this list'
	@echo
	@echo 'Variables: BUILD, JOBS ($(JOBS)), FUZZ_SECONDS ($(FUZZ_SECONDS)), SCALES ($(SCALES)),'
	@echo '  PREFIX ($(PREFIX)), DESTDIR, CLANG_FORMAT ($(CLANG_FORMAT)); HACKING.md has the rest.'
