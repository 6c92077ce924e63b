# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings are errors in every build the Makefile configures, not only in CI: the flags are then the same
# everywhere, so the compiler cache fills from any build and serves CI's clean clone.
WERROR ?= ON
CMAKE_FLAGS ?=
CMAKE_FLAGS += -DZORVIK_WERROR=$(WERROR)

.PHONY: setup configure build run test test-sanitizers bench appdir clean

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-app $(BUILD)/Sources/zorvik/zorvik

test: build
	./scripts/run-tests $(BUILD) $(JOBS)

# The same tests on a second build, made with AddressSanitizer and UBSan, in its own folder. -O1 with
# line tables keeps stack traces exact and builds in about half the time of -O2 with full debug info.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_OPT = -O1 -g1 -DNDEBUG
test-sanitizers: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIK_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPT)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPT)" $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	./scripts/run-sanitizer-tests $(SANITIZE_BUILD) $(JOBS)

appdir: build
	./scripts/make-appdir $(BUILD)

bench: build
	./scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
