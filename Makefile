# The two commands of the README. Both install missing Debian packages first (sudo when not root).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DK9_WERROR=ON
endif

# Qt WebEngine refuses to start as root unless its sandbox is off.
ifeq ($(shell id -u),0)
export QTWEBENGINE_DISABLE_SANDBOX := 1
endif
export PATH := $(HOME)/.cargo/bin:$(PATH)

.PHONY: run test deps build link-handler

run: build link-handler
	$(BUILD_DIR)/src/app/kestrel9

# The desktop opens kestrel9: links (pairing links, launch actions) with the binary just built.
link-handler: build
	@bash tools/install-link-handler.sh $(BUILD_DIR)/kestrel9.desktop

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

deps:
	@bash tools/install-deps.sh
