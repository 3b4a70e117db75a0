# The two commands of the README, and a few helpers for developers.
BUILD      ?= build
TEST_BUILD ?= build-test
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc)

.PHONY: deps build run test bench gallery windows format clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-demo $(BUILD)

# Builds from nothing under AddressSanitizer and UndefinedBehaviorSanitizer, then runs every test.
# The Windows executables are built and tested under Wine too. Without Qt for Windows in the
# cache, a machine of at least WINDOWS_MIN_CORES cores builds it first (about six minutes on
# eight), before the test build is configured, which registers the Windows tests only when the
# cache is there; on fewer cores that build would take too long, and one line says the Windows
# tests were left out.
WINDOWS_MIN_CORES ?= 8
test: deps
	@if ! bash scripts/build-qt-windows --where >/dev/null; then \
	  cores=$$(nproc); \
	  if [ "$$cores" -ge $(WINDOWS_MIN_CORES) ]; then \
	    echo "make test: no Qt for Windows in the cache: building it first on $$cores cores"; \
	    HALVEX_JOBS=$(JOBS) bash scripts/build-qt-windows >/dev/null; \
	  else \
	    echo "make test: the Windows executables' tests are left out: no Qt for Windows in the cache, and $$cores cores are fewer than the $(WINDOWS_MIN_CORES) its build needs in time (make windows builds it once)"; \
	  fi; \
	fi
	@rm -rf $(TEST_BUILD)
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@if bash scripts/build-qt-windows --where >/dev/null; then \
	  HALVEX_JOBS=$(JOBS) bash scripts/build-windows $(TEST_BUILD) $(WINDOWS_BUILD); \
	fi
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benchmarks
	@for b in build-bench/bin/bench_*; do echo "== $$b"; $$b; done

# Renders every widget, dialog, page and icon offscreen to PNG files in $(BUILD)/gallery.
gallery: build
	@rm -rf $(BUILD)/gallery
	@QT_QPA_PLATFORM=offscreen $(BUILD)/bin/halvex-gallery $(BUILD)/gallery
	@echo "gallery: $$(ls $(BUILD)/gallery | wc -l) pictures in $(BUILD)/gallery"

# Halvex.exe, halvex.com and the runtime DLLs for Windows in $(WINDOWS_BUILD)/bin, the installer
# and the zip in $(WINDOWS_BUILD)/package. The first run builds Qt for Windows
# (about five minutes on ten cores, much longer on two).
windows: deps
	@HALVEX_JOBS=$(JOBS) bash scripts/build-windows $(BUILD) $(WINDOWS_BUILD)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(TEST_BUILD) $(WINDOWS_BUILD) build-bench
