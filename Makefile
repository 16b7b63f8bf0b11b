# The two commands a new machine needs:  make demo   and   make test
BUILD ?= build
OUT   ?= out
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
QELBA  = $(BUILD)/bin/qelba

.PHONY: demo light test test-asan test-tsan deps configure build clean bench bench-build bench-micro bench-grown bench-portfolio bench-scale goldens install package po

# The demo needs only the command: the demo's packages, a build folder
# configured without the test suite (unless one exists already), and the
# command and library built.
demo: light
	@mkdir -p $(OUT)
	@rm -f $(OUT)/demo.db
	$(QELBA) init-db --demo $(OUT)/demo.db
	@rm -f $(OUT)/statement*.wmf $(OUT)/statement.wsy
	$(QELBA) statement --db $(OUT)/demo.db --employee 1001 --loan P-2026-001 --user demo \
	  --destination MetaFile --stem $(OUT)/statement \
	  --pdf $(OUT)/statement.pdf --export $(OUT)/statement.json
	$(QELBA) statement --db $(OUT)/demo.db --employee 1001 --loan P-2026-001 --user demo \
	  --destination MetaFile --stem $(OUT)/statement --export $(OUT)/statement.xlsx > /dev/null
	@echo
	@echo "demo: database      $(OUT)/demo.db   (its loans: $(QELBA) loans --db $(OUT)/demo.db)"
	@echo "      page files    $(OUT)/statement001.wmf ... (index $(OUT)/statement.wsy)"
	@echo "      PDF           $(OUT)/statement.pdf"
	@echo "      content       $(OUT)/statement.json, spreadsheet $(OUT)/statement.xlsx"
	@echo "      web office    $(QELBA) serve --db $(OUT)/demo.db"
	@echo "                    then open the address it prints: http://127.0.0.1:8080/login?token=..."

light:
	./scripts/install-deps.sh demo
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) > /dev/null; else \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF; fi
	cmake --build $(BUILD) -j $(JOBS) --target qelba_cmd qelba qelba_desktop qelba_serve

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
SAN_CMAKE  = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DQELBA_BENCH=OFF
ASAN_ENV   = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
             LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV   = TSAN_OPTIONS=suppressions=$(SAN_SUPP)/tsan.supp:halt_on_error=1:second_deadlock_stack=1
TSAN_TESTS = Threads|Concurrent|EachThread
# Checks of the package and the message catalogues, not of the code: they
# build a host against the installed library with the plain compiler, so
# they run in the main suite only.
ASAN_SKIP  = install_and_build_host|catalogues_are_complete

test-asan:
	cmake -S . -B build-asan $(SAN_CMAKE) \
	  -DCMAKE_C_FLAGS="-fsanitize=address,undefined $(SAN_FLAGS)" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined $(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
	$(ASAN_ENV) cmake --build build-asan -j $(JOBS)
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -E '$(ASAN_SKIP)'

test-tsan:
	cmake -S . -B build-tsan $(SAN_CMAKE) \
	  -DCMAKE_C_FLAGS="-fsanitize=thread $(SAN_FLAGS)" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread $(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
	$(TSAN_ENV) cmake --build build-tsan -j $(JOBS) --target platform_tests run_tests qelba_cmd
	cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

deps:
	./scripts/install-deps.sh test

# The whole tree with the test suite (benchmarks only through make bench).
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Rewrites the golden files of the printed statement; review `git diff tests/golden`.
goldens: build
	QELBA_UPDATE_GOLDENS=1 $(BUILD)/tests/report_tests --gtest_filter='*Golden*'
	@dpkg-query -W -f='$${Package} $${Version}\n' fonts-liberation2 poppler-utils libcairo2 > tests/golden/VERSIONS
	@git --no-pager diff --stat -- tests/golden || true

# The benchmarks are built only here: the build folder reconfigured with them.
bench-build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELBA_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# The statement end to end against its SQL floor, for a typical and a long
# loan, and against a bare process sending the same statements; a batch
# worker against the floor of what it sends; a resident host calling QELBA
# against the warm floor (and on a private PostgreSQL server against
# SQLite); a batch worker on such a server against one on SQLite; the same loan
# from its own fund and from the fund grown to 100,000 loans.
bench: bench-build
	$(BUILD)/bench/statement_bench
	$(BUILD)/bench/batch_worker
	@conn=$$(tests/support/pg_server.sh start $(CURDIR)/$(BUILD)/bench-pg) && \
	  $(BUILD)/bench/resident_host --server "$$conn"; rc=$$?; \
	  tests/support/pg_server.sh stop $(CURDIR)/$(BUILD)/bench-pg; exit $$rc
	bench/pg_batch_bench.sh $(BUILD)
	$(BUILD)/bench/grown_fund --loans $(or $(LOANS),100000)

# The same typical loan from its own fund and from that fund grown to
# 100,000 loans (LOANS=N), in turns: a statement's cost is its loan's.
bench-grown: bench-build
	$(BUILD)/bench/grown_fund --loans $(or $(LOANS),100000)

# Whole portfolios (LOANS=10000 generated loans) by 1, 2, 4 and one worker
# per core, on SQLite and on a private PostgreSQL server; one table.
bench-portfolio: bench-build
	bench/portfolio_bench.sh $(BUILD)

# The fund grown to 100,000 loans: the SQLite portfolio by one worker per
# core (goal at most 40 s), a worker's memory against a fund of 2,025
# loans, and two --claim batches of half as many workers each on a private
# PostgreSQL server against that SQLite rate (goal at least 0.5). Takes
# several minutes.
bench-scale: bench-build
	LOANS=$(or $(LOANS),100000) JOBS="$(or $(WORKERS),$$(nproc))" SMALL=2025 bench/portfolio_bench.sh $(BUILD)

# The micro-benchmarks of the parts (Google Benchmark).
bench-micro: bench-build
	@for b in $(BUILD)/bench/*_bench; do [ $$b = $(BUILD)/bench/statement_bench ] || $$b; done

# The web office (qelba serve): its statement page against the command, and
# wrk against the demo fund grown to LOANS=10000 loans, on SQLite and on a
# private PostgreSQL server; one table (bench/web_bench.py).
.PHONY: bench-web
bench-web: bench-build
	/usr/bin/python3 bench/web_bench.py --build $(BUILD) --loans $(or $(LOANS),10000)

# Installs the command, the library, its header, qelba.pc and the manual pages.
PREFIX ?= /usr/local
install: light
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files, in $(BUILD).
package: light
	cd $(BUILD) && cpack -G DEB

# The files whose texts a person reads (po/text-sources; the catalogue test
# reads the same list).
QELBA_TEXT_SOURCES = $(shell cat po/text-sources)

# Brings the message catalogues up to date with the texts marked _("...") in
# the code; then translate the new entries of po/*.po (msgstr "").
po:
	xgettext --keyword=_ --keyword=N_ --keyword=Tr --from-code=UTF-8 --language=C++ --package-name=qelba \
	  --no-location --sort-output -o po/qelba.pot $(QELBA_TEXT_SOURCES)
	for f in po/*.po; do msgmerge --quiet --update --backup=none --no-fuzzy-matching --sort-output $$f po/qelba.pot; done

clean:
	rm -rf $(BUILD) $(OUT) build-asan build-tsan
