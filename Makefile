# SPDX-License-Identifier: Apache-2.0
# Entry points for people: `make run` builds and starts the tool, `make test` builds and runs
# every test, `make demo` runs the tool on a bundled page served on 127.0.0.1. `make run` and
# `make test` first install the Debian packages they need when any is missing
# (tools/install-deps). All configure the build folder on first use: for the tool alone, until
# `make test` switches the tests and warnings-as-errors on in the same folder. Every build folder
# is configured by a preset of CMakePresets.json; BUILD_DIR moves the one of `default` and `test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake --preset $(1) -B $(BUILD_DIR) $(CMAKE_FLAGS)
LINK_COMPILE_COMMANDS = ln -sf $(BUILD_DIR)/compile_commands.json compile_commands.json
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: all build run demo docs test test-fresh test-sanitize test-clang fuzz bench install uninstall deb format format-check clean

all: build

$(BUILD_DIR)/build.ninja:
	$(call CONFIGURE,default)
	$(LINK_COMPILE_COMMANDS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the tool alone: no test framework needed, in a fresh folder or one make test set up.
run:
	bash tools/install-deps run
	test -f $(BUILD_DIR)/build.ninja || \
	    { $(call CONFIGURE,default) && $(LINK_COMPILE_COMMANDS); }
	cmake --build $(BUILD_DIR) -j $(JOBS) --target scraper
	./$(BUILD_DIR)/tool/scraper

# Needs no network: the sample page is served on 127.0.0.1 while the tool runs.
demo:
	bash tools/install-deps demo
	test -f $(BUILD_DIR)/build.ninja || \
	    { $(call CONFIGURE,default) && $(LINK_COMPILE_COMMANDS); }
	cmake --build $(BUILD_DIR) -j $(JOBS) --target scraper
	python3 tools/demo/serve.py ./$(BUILD_DIR)/tool/scraper

# The reference of the libraries in $(BUILD_DIR)/docs/html (index.html): Doxygen's pages of the
# installed headers and of the guides in docs/ (cmake/docs.cmake). Any Doxygen warning but one
# about an undocumented member fails it. Configures again, so that a folder made before
# Doxygen was installed finds it; `make install` afterwards installs the pages too.
docs:
	bash tools/install-deps docs
	test -f $(BUILD_DIR)/build.ninja || $(call CONFIGURE,default)
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) --target docs
	@echo "The reference: $(BUILD_DIR)/docs/html/index.html"

# Configures every time, so that a folder `make run` set up for the tool alone gets the tests.
test:
	bash tools/install-deps test
	$(call CONFIGURE,test)
	$(LINK_COMPILE_COMMANDS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(CTEST) --test-dir $(BUILD_DIR)

# `make run` (with the demo page's URL on its input), `make test` and `make demo` in a minimal
# Debian that debootstrap makes in build-fresh/root, run in a chroot in a private mount
# namespace; as root on Debian only, and not part of make test (tools/test-fresh).
test-fresh:
	bash tools/test-fresh build-fresh

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	bash tools/install-deps test
	cmake --preset sanitize $(CMAKE_FLAGS)
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The whole suite again, built by clang 16 (Release) in build-clang.
test-clang:
	bash tools/install-deps fuzz
	cmake --preset clang $(CMAKE_FLAGS)
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

# The libFuzzer programs (clang 16) in build-fuzz; with FUZZ_SECONDS=600 also runs each that
# long, all at once, on scratch corpora seeded from fuzz/corpus/ (in build-fuzz/fuzz-work).
FUZZ_SECONDS ?=
fuzz:
	bash tools/install-deps fuzz
	cmake --preset fuzz $(CMAKE_FLAGS)
	cmake --build --preset fuzz -j $(JOBS)
	$(if $(FUZZ_SECONDS),bash fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS))

# Release build without the tests in build-bench (a folder of its own, so that build-release keeps
# the release preset's tests), then every Google Benchmark program built there and the whole-run
# comparison of the tool against its floors (bench/README.md).
bench:
	bash tools/install-deps bench
	cmake --preset bench $(CMAKE_FLAGS)
	cmake --build --preset bench -j $(JOBS)
	@status=0; \
	for program in $$(find build-bench/bench -maxdepth 1 -type f -perm -u+x -name '*_bench' | sort); do \
	    echo "== $$program"; timeout 900 $$program || status=1; \
	done; \
	bench/compare || status=1; \
	exit $$status

# The tool, its manual page, the libraries with their CMake package and the documentation, under
# PREFIX (DESTDIR is honoured). The build folder is configured for PREFIX first, so that what
# depends on it is right: the library folder (the multiarch one under /usr on Debian) and the
# prefix in scraper.pc. `make uninstall` removes every file the last `make install` from this
# build folder wrote (its install_manifest.txt), then the folders that install made and that are
# left empty (install_folders.txt); a folder that was there before stays.
PREFIX ?= /usr/local
install:
	test -f $(BUILD_DIR)/build.ninja || $(call CONFIGURE,default)
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cmake --install $(BUILD_DIR)

uninstall:
	cmake -DMANIFEST=$(BUILD_DIR)/install_manifest.txt -P cmake/uninstall.cmake

# Debian packages of the tool (scraper, with scraper-dbgsym) and of the libraries
# (libscraper-dev), built from debian/ by dpkg-buildpackage in a scratch copy of the tree and
# written to $(BUILD_DIR)/packages/.
deb:
	JOBS=$(JOBS) bash tools/build-debs $(BUILD_DIR)/packages

# The C++ sources in the repository's .clang-format style: `make format` rewrites them,
# `make format-check` (run by CI) lists what differs and fails. Both use the clang-format that
# tools/install-deps installs, and stop when it is another version, whose output differs.
CLANG_FORMAT_VERSION = 14
CLANG_FORMAT = clang-format-$(CLANG_FORMAT_VERSION)
FORMAT_SOURCES = git ls-files -z '*.cpp' '*.h'
CHECK_CLANG_FORMAT = $(CLANG_FORMAT) --version | grep -q ' version $(CLANG_FORMAT_VERSION)\.' || \
	{ echo "needs clang-format $(CLANG_FORMAT_VERSION) as $(CLANG_FORMAT) (tools/install-deps installs it)" >&2; \
	  exit 1; }
format:
	@$(CHECK_CLANG_FORMAT)
	$(FORMAT_SOURCES) | xargs -0 $(CLANG_FORMAT) -i
format-check:
	@$(CHECK_CLANG_FORMAT)
	$(FORMAT_SOURCES) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror

# Every build folder the targets above and the presets make.
clean:
	rm -rf $(sort $(BUILD_DIR) build build-debug build-release build-sanitize build-clang build-fuzz \
	    build-bench build-fresh)
