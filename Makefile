# The two commands a new machine needs:  make demo   and   make test
BUILD ?= build
OUT   ?= out
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
QELBA  = $(BUILD)/bin/qelba

.PHONY: demo test test-asan test-tsan deps configure build clean bench goldens

demo: build
	@mkdir -p $(OUT)
	@rm -f $(OUT)/demo.db
	$(QELBA) init-db --demo $(OUT)/demo.db
	@rm -f $(OUT)/statement*.wmf $(OUT)/statement.wsy
	$(QELBA) statement --db $(OUT)/demo.db --employee 1001 --loan P-2026-001 --user demo \
	  --destination MetaFile --stem $(OUT)/statement \
	  --pdf $(OUT)/statement.pdf --export $(OUT)/statement.json
	@echo
	@echo "demo: database      $(OUT)/demo.db"
	@echo "      page files    $(OUT)/statement001.wmf ... (index $(OUT)/statement.wsy)"
	@echo "      PDF           $(OUT)/statement.pdf"
	@echo "      content       $(OUT)/statement.json"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan test-tsan

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the tests of concurrent runs (suites named Threads..., Concurrent...,
# or tests named ...EachThread...) built with ThreadSanitizer. Any report
# fails the test that made it.
# (GCC warns falsely of uninitialised values in sanitized std::regex code.)
SAN_FLAGS  = -fno-omit-frame-pointer -fno-sanitize-recover=all -Wno-maybe-uninitialized
SAN_SUPP   = $(CURDIR)/tests/sanitizers
SAN_CMAKE  = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
ASAN_ENV   = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
             LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV   = TSAN_OPTIONS=suppressions=$(SAN_SUPP)/tsan.supp:halt_on_error=1:second_deadlock_stack=1
TSAN_TESTS = Threads|Concurrent|EachThread

test-asan:
	cmake -S . -B build-asan $(SAN_CMAKE) \
	  -DCMAKE_C_FLAGS="-fsanitize=address,undefined $(SAN_FLAGS)" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined $(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
	$(ASAN_ENV) cmake --build build-asan -j $(JOBS)
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build-tsan $(SAN_CMAKE) \
	  -DCMAKE_C_FLAGS="-fsanitize=thread $(SAN_FLAGS)" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread $(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
	$(TSAN_ENV) cmake --build build-tsan -j $(JOBS) --target platform_tests run_tests qelba_cmd
	cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Rewrites the golden files of the printed statement; review `git diff tests/golden`.
goldens: build
	QELBA_UPDATE_GOLDENS=1 $(BUILD)/tests/report_tests --gtest_filter='*Golden*'
	@dpkg-query -W -f='$${Package} $${Version}\n' fonts-liberation2 poppler-utils libcairo2 > tests/golden/VERSIONS
	@git --no-pager diff --stat -- tests/golden || true

bench: build
	@for b in $(BUILD)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD) $(OUT) build-asan build-tsan
