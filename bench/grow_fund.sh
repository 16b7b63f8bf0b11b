# The demo fund grown for the benchmarks: its loans copied for employees
# "CODE-K" (K = 1, 2, ...) with their employees, ledgers and postings, so
# every table a statement reads grows with the fund. Sourced by the
# benchmark scripts:
#
#   . bench/grow_fund.sh
#   grow_fund_sql COPIES | sqlite3 FUND.db     (or psql)
#
# COPIES copies make DEMO x (COPIES + 1) loans, DEMO being the demo fund's
# count (28); grow_fund_copies LOANS [DEMO] is the number of copies that
# makes at least LOANS.
grow_fund_copies() {
  demo=${2:-28}
  echo $(( ($1 + demo - 1) / demo - 1 ))
}

grow_fund_sql() {
  cat <<SQL
BEGIN;
CREATE TABLE bench_k AS WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < $1)
  SELECT n FROM k;
INSERT INTO EMP SELECT CODIGO || '-' || n, APELLIDOS, NOMBRES, TIPO_NOM, CLASE_NOM FROM EMP, bench_k;
INSERT INTO MSP SELECT EMPLEADO || '-' || n, N_PRESTAMO, DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO,
  VALOR, SALDO_REF, AJUSTE_REF, PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, VLR_CUOTA, FACTOR, BASE_ANO,
  FORMAPAGO FROM MSP, bench_k;
INSERT INTO LIB SELECT EMPLEADO || '-' || n, N_PRESTAMO, FECHA, CONCEPTO, VALOR, VLR_PAGADO, VAL_POR, INDICADOR,
  TIPO, VALOR2 FROM LIB, bench_k;
INSERT INTO PCD SELECT TIPO_NOM, CLASE_NOM, EMPLEADO || '-' || n, N_PRESTAMO, ANO, MES, PERIODO, VALOR1, VALOR2,
  VALOR3 FROM PCD, bench_k;
DROP TABLE bench_k;
COMMIT;
SQL
}
