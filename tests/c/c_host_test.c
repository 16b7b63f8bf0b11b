/* A host written in C against the public header alone: it fills the loan
 * record buffer at the host's offsets, calls QELBA and checks the answer. */
#include <qelba.h>

#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

/* Drives the library through the calls a C host would make and judges each run by what comes back:
   return codes, globals, and the texts and counts that the window callbacks leave in these
   statics. The counters add up across QELBA() calls, so main sets one back to zero where a later
   check needs the count of a single run. A failed CHECK adds to failures and the test goes on, so
   one run can report several faults before main turns the total into its exit code. */
static int failures = 0;
static char last_message[256];
static int messages = 0;

/* The do/while wrapper makes the macro one statement, so it stays correct under an if without
   braces. The condition is evaluated once, which matters because many checks make the call under
   test inside it. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static void on_message(void* ctx, const char* text, const char* caption, int icon) {
  (void)ctx;
  (void)caption;
  (void)icon;
  /* Copied so that main can compare it after QELBA() has returned; a text over 255 bytes is cut,
     still terminated. */
  snprintf(last_message, sizeof last_message, "%s", text);
  ++messages;
}

static int stops = 0;
static char last_stop[512];

static void on_stop(void* ctx, const char* text) {
  (void)ctx;
  snprintf(last_stop, sizeof last_stop, "%s", text);
  ++stops;
}

/* The preview: counts, keeps what it was told, answers preview_answer. */
static int previews = 0;
static int preview_pages = 0;
/* Returned to the library by on_preview. It stays 0 until the last run, which sets it to 1 to ask
   for printing. */
static unsigned char preview_answer = 0;
static char preview_target[512];
static char preview_files[4096];

static unsigned char on_preview(void* ctx, int pages, const char* target, const char* files) {
  (void)ctx;
  ++previews;
  preview_pages = pages;
  snprintf(preview_target, sizeof preview_target, "%s", target);
  snprintf(preview_files, sizeof preview_files, "%s", files);
  return preview_answer;
}

static int progress_opens = 0, progress_closes = 0;
static void on_progress_open(void* ctx, const char* title) {
  (void)ctx;
  (void)title;
  ++progress_opens;
}
static void on_progress_close(void* ctx) {
  (void)ctx;
  ++progress_closes;
}

/* Width counts the terminating zero, so at most width - 1 bytes of text are kept and the rest of
   the field is zeroed. "LIB" in a width of 5 gives L, I, B, 0, 0. Width must be at least 1, or
   width - 1 wraps round. */
static void put_text(unsigned char* rec, size_t offset, size_t width, const char* v) {
  size_t n = strlen(v);
  if (n > width - 1) n = width - 1;
  memset(rec + offset, 0, width);
  memcpy(rec + offset, v, n);
}

/* Copied bytewise because fields are packed: offset 129, for one, is not a multiple of 8. */
static void put_real(unsigned char* rec, size_t offset, double v) { memcpy(rec + offset, &v, 8); }

/* Lowest byte first, whatever the machine's order: 180 is stored as B4 00 00 00. The cast to
   unsigned keeps the shift well defined for negative values. */
static void put_long(unsigned char* rec, size_t offset, int32_t v) {
  for (int i = 0; i < 4; ++i) rec[offset + i] = (unsigned char)((uint32_t)v >> (8 * i));
}

/* Four bytes: day, month, then the year low byte first. 2026 is 0x07EA, stored as EA 07. */
static void put_date(unsigned char* rec, size_t offset, int day, int month, int year) {
  rec[offset] = (unsigned char)day;
  rec[offset + 1] = (unsigned char)month;
  rec[offset + 2] = (unsigned char)(year & 0xFF);
  rec[offset + 3] = (unsigned char)(year >> 8);
}

/* Fills selected fields; the gaps between them, such as bytes 90 to 105, keep what they held, so
   main clears the record first. The last field ends at 187 + 17 = 204, the least size main
   accepts. */
static void fill_loan(unsigned char* msp, const char* class_code) {
  put_text(msp, 0, 21, "1001");
  put_text(msp, 21, 13, "C-HOST");
  put_text(msp, 34, 31, "Prestamo desde C");
  put_date(msp, 65, 5, 1, 2026);
  put_date(msp, 69, 8, 1, 2026);
  put_text(msp, 73, 5, class_code);
  put_date(msp, 78, 15, 1, 2026);
  put_real(msp, 82, 600000.0);
  put_long(msp, 106, 180);
  put_long(msp, 110, 15);
  put_text(msp, 127, 2, "V");
  put_real(msp, 129, 18.0);
  put_long(msp, 145, 15);
  put_real(msp, 167, 60000.0);
  put_text(msp, 185, 2, "C");
  put_text(msp, 187, 17, "N");
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: c_host_test DEMO_DB OUT_STEM\n");
    return 2;
  }
  char error[512];

  CHECK(qelba_open_database("/nonexistent/folder/x.db", error, sizeof error) == -1);
  CHECK(strstr(error, "/nonexistent/folder/x.db") != NULL);
  CHECK(qelba_open_database(argv[1], error, sizeof error) == 0);

  QelbaWindowServices ws;
  memset(&ws, 0, sizeof ws);
  ws.message_box = on_message;
  ws.stop = on_stop;
  ws.preview = on_preview;
  ws.progress_open = on_progress_open;
  ws.progress_close = on_progress_close;
  qelba_install_window_services(&ws);
  QelbaOutputChoice choice;
  memset(&choice, 0, sizeof choice);
  choice.destination = "MetaFile";
  choice.stem = argv[2];
  choice.copies = 1;
  qelba_set_output_choice(&choice, 0);
  CHECK(qelba_set_global("GLO:EMPRESA", "Empresa de C") == 0);
  CHECK(qelba_set_global("GLO:USUARIO", "host-c") == 0);
  /* A number out of its global's range is refused and changes nothing. */
  {
    char copies[16];
    CHECK(qelba_set_global("SYF:NCOPIAS", "2") == 0);
    /* 65536 would become 0 if cut to 16 bits; reading back "2" shows that the refused value left
       no trace. */
    CHECK(qelba_set_global("SYF:NCOPIAS", "65536") == -1);
    CHECK(qelba_get_global("SYF:NCOPIAS", copies, sizeof copies) == 1 && strcmp(copies, "2") == 0);
    CHECK(qelba_set_global("SYF:NCOPIAS", "1") == 0);
  }

  size_t size = 0;
  unsigned char* msp = qelba_record_buffer("MSP", &size);
  CHECK(msp != NULL && size >= 204);
  CHECK(qelba_record_buffer("XYZ", NULL) == NULL);
  /* Going on would make fill_loan write through a null pointer. */
  if (msp == NULL) return 1;

  /* A class that does not exist: one message, cancelled, request untouched. */
  qelba_clear_record("MSP");
  fill_loan(msp, "ZZZ");
  qelba_set_global_request(7);
  QELBA();
  CHECK(qelba_global_response() == 2);
  CHECK(qelba_global_request() == 7);
  CHECK(messages == 1);
  CHECK(strcmp(last_message, "Clase de Prestamo no encontrado") == 0);
  /* An early end: no progress window, no preview. */
  CHECK(progress_opens == 0 && progress_closes == 0 && previews == 0);

  /* The real class: the statement is produced. */
  messages = 0;
  qelba_clear_record("MSP");
  fill_loan(msp, "LIB");
  QELBA();
  CHECK(messages == 0);
  /* The request was still 7 after the refused run, so 0 shows it has changed since. */
  CHECK(qelba_global_request() == 0);
  CHECK(qelba_global_response() == 1);
  /* These counters are not reset, so 1 also confirms that the refused run opened no window. */
  CHECK(progress_opens == 1 && progress_closes == 1);
  CHECK(previews == 1 && preview_pages > 0);
  CHECK(strstr(preview_files, "001.wmf") != NULL);
  CHECK(strstr(preview_files, ".wsy") != NULL);

  /* The printer: selected by the host, read back, kept after a run that
   * prints nothing; "Disco" goes through SYF:GENPRINT and comes back. */
  QelbaPrinterSettings ps;
  qelba_select_printer("host-printer");
  CHECK(qelba_printer_settings(&ps) == 0);
  CHECK(strcmp(ps.printer, "host-printer") == 0 && ps.printer_selected == 1 && ps.print_to_file == 0);
  CHECK(qelba_printer_settings(NULL) == -1);
  CHECK(qelba_set_global("SYF:SAVPRINTER", "host-printer") == 0);
  choice.destination = "Disco";
  choice.file_printer = "file-printer";
  choice.copies = 3;
  qelba_set_output_choice(&choice, 0);
  /* The loan record is not filled again; this run and the next work on what the buffer already
     holds. */
  previews = 0;
  QELBA();
  CHECK(qelba_global_response() == 1);
  CHECK(previews == 1);
  CHECK(strstr(preview_target, "file-printer") != NULL);
  CHECK(qelba_printer_settings(&ps) == 0);
  CHECK(strcmp(ps.printer, "host-printer") == 0 && ps.print_to_file == 0 && ps.copies == 3);
  char saved[64];
  CHECK(qelba_get_global("SYF:SAVPRINTER", saved, sizeof saved) >= 0);
  /* Compares just the 12 characters of the name, so padding after it does not matter. */
  CHECK(strncmp(saved, "host-printer", 12) == 0);

  /* A yes with no spooler to print on: the host still gets 1, and the stop
   * facility names the printer. */
  choice.destination = "Impresora";
  qelba_set_output_choice(&choice, 0);
  preview_answer = 1;
  stops = 0;
  QELBA();
  CHECK(qelba_global_response() == 1);
  CHECK(stops == 1 && strstr(last_stop, "host-printer") != NULL);

  char date[32];
  CHECK(qelba_get_global("GLO:FECHA", date, sizeof date) > 0);
  CHECK(strcmp(date, "0") != 0);

  /* Without a display the desktop windows are refused, saying why, and
   * the services in force stay. */
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  /* Filled beforehand so that a refusal that writes no reason fails the text check below. */
  char reason[128] = "unchanged";
  CHECK(qelba_install_desktop_windows(reason, sizeof reason) == 0);
  CHECK(strstr(reason, "no display") != NULL);
  CHECK(qelba_install_desktop_windows(NULL, 0) == 0);

  qelba_close_database();
  qelba_install_window_services(NULL);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
