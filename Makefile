# The two commands a new machine needs:  make demo   and   make test
BUILD ?= build
OUT   ?= out
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
QELBA  = $(BUILD)/bin/qelba

.PHONY: demo test deps configure build clean bench bench-micro goldens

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

# The statement end to end against its SQL floor, for a typical and a long loan.
bench: build
	$(BUILD)/bench/statement_bench

# The micro-benchmarks of the parts (Google Benchmark).
bench-micro: build
	@for b in $(BUILD)/bench/*_bench; do [ $$b = $(BUILD)/bench/statement_bench ] || $$b; done

clean:
	rm -rf $(BUILD) $(OUT)
