# The tree's own builds read the test hooks (LORVANEL_TEST_HOOKS); a release build is
# configured without them (README).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The sanitizer build of `make check`: its own folder, without optimisation, which compiles
# faster; its tests mostly wait on Chromium and on files.
ASAN_BUILD ?= build-asan
ASAN_BUILD_TYPE ?= Debug
# The test areas (CTest labels) that run under the sanitizers; all of them:
# SANITIZE_AREAS="core app-backend e2e shell app". Only core by default, so that .ci/run
# stays near its 40 minutes on two cores.
SANITIZE_AREAS ?= core
empty :=
space := $(empty) $(empty)

# The host's DevTools port of `make demo`.
DEMO_PORT ?= 9335

.PHONY: run demo test build configure bootstrap clean check check-format check-themes check-sanitize

# The window needs a display; say so before building anything.
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
$(error make run needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set)
endif
endif

# The demo's host stand-in is a Chromium window on an X display.
ifneq ($(filter demo,$(MAKECMDGOALS)),)
ifeq ($(strip $(DISPLAY)),)
$(error make demo needs an X display: DISPLAY is not set)
endif
endif

run: build
	$(BUILD)/app/lorvanel

# The host stand-in in a window and Lorvanel beside it, on a demo home that goes when the
# Lorvanel window is closed (scripts/demo).
demo: build
	scripts/demo --build $(BUILD) --port $(DEMO_PORT)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

configure: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLORVANEL_TEST_HOOKS=ON

bootstrap:
	scripts/bootstrap

# The checks beside the tests; each one runs even when another fails.
check:
	$(MAKE) -k check-format check-themes check-sanitize

# The tracked C++ sources as the tree's .clang-format has them (lists the files that are not).
check-format: bootstrap
	scripts/check-format

# The built-in theme packages up to date with their sources.
check-themes:
	python3 themes/tools/build_themes.py --check

# The C++ test programs of SANITIZE_AREAS (never the window tests or the front end's) under
# ASan and UBSan.
check-sanitize: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(ASAN_BUILD_TYPE) \
	  -DLORVANEL_SANITIZE=ON -DLORVANEL_BENCH=OFF -DLORVANEL_TEST_HOOKS=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS) --target $(addprefix lorvanel_tests_,$(SANITIZE_AREAS))
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) \
	  -L '^($(subst $(space),|,$(strip $(SANITIZE_AREAS))))$$'


clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
