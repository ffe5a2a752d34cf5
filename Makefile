# The commands a newcomer needs. Each one installs what is missing first.
BUILD_DIR ?= build

.PHONY: all deps build test lint run demo bench package format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@scripts/build.sh $(BUILD_DIR)

test: deps
	@scripts/test.sh

# shellcheck and ESLint alone (make test runs them first).
lint: deps
	@scripts/lint.sh

# Builds only the launcher, then runs it.
run: deps
	@scripts/run.sh $(BUILD_DIR)

# The Debian package, in build-package/packages/.
package: deps
	@scripts/package.sh

demo: build
	@scripts/demo.sh $(BUILD_DIR)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-package
