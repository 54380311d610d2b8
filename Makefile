BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test build configure bootstrap clean

# The window needs a display; say so before building anything.
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
$(error make run needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set)
endif
endif

run: build
	$(BUILD)/app/lorvanel

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

configure: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

bootstrap:
	scripts/bootstrap

clean:
	rm -rf $(BUILD)
