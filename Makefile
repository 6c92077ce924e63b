# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DZORVIK_WERROR=ON
endif

.PHONY: setup configure build run test bench appdir clean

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

appdir: build
	./scripts/make-appdir $(BUILD)

bench: build
	./scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
